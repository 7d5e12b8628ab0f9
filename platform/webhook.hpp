#pragma once
// Delivery of a result envelope to a webhook: one POST with the envelope as one-line JSON
// (", " between members, ": " after keys, UTF-8) and "Content-Type: application/json".
//
// A 2xx answer is a delivery, reported as "{code} {reason phrase}" ("200 OK"); the answer's
// body is not used. Anything else comes back as sent false with a text: an error status names
// its code and reason phrase, and a redirect is not followed (the envelope did not reach the
// address given), so it counts as a failure too. Transport failures (malformed URL, refused
// connection, time-out) give the HTTP client's description. send_webhook never throws.

#include "platform/json_writer.hpp"

#include <chrono>
#include <string>

namespace feltwise {

inline constexpr std::chrono::milliseconds WEBHOOK_TIMEOUT{10000};

struct WebhookResult {
    bool sent = false;
    std::string text; // the status line of a delivery, or the failure's description
};

WebhookResult send_webhook(const std::string& url, const ordered_json& envelope,
                           std::chrono::milliseconds timeout = WEBHOOK_TIMEOUT);

} // namespace feltwise
