/*
 * Posts the envelope once, with the same value for the connect and total time-outs and with only
 * the status asked for. It sorts the status into delivery, redirect or error, and turns every
 * exception into a failure text.
 */
#include "platform/webhook.hpp"

#include "platform/http_client.hpp"

#include <algorithm>
#include <exception>

namespace feltwise {

WebhookResult send_webhook(const std::string& url, const ordered_json& envelope,
                           std::chrono::milliseconds timeout) {
    try {
        http::Request request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = dump_line(envelope);
        // libcurl reads 0 as "no time-out": keep at least one millisecond.
        const long timeout_ms = std::max<long>(1, static_cast<long>(timeout.count()));
        request.connect_timeout_ms = timeout_ms;
        request.timeout_ms = timeout_ms;
        request.follow_redirects = false;
        // The result uses only the status code and reason phrase.
        request.status_only = true;
        const http::Response response = http::perform(request);
        // An empty reason phrase leaves a trailing space, for example "204 ".
        const std::string status_line = std::to_string(response.status) + " " + response.reason;
        if (response.status >= 200 && response.status < 300) {
            return {true, status_line};
        }
        // Redirects are not followed, so a 3xx answer means the envelope went nowhere.
        if (response.status >= 300 && response.status < 400) {
            return {false,
                    "Webhook answered with a redirect, which is not followed: HTTP " + status_line};
        }
        return {false, "Webhook answered with an error status: HTTP " + status_line};
    } catch (const std::exception& error) {
        return {false, error.what()};
    } catch (...) {
        return {false, "Webhook delivery failed for an unknown reason."};
    }
}

} // namespace feltwise
