/*
 * Carries out vendor API calls and shapes their failures. VendorClient keeps the key, base address
 * and time-outs; post joins the address with a path, post_json serialises the request, and
 * post_body sends it through the HTTP client and parses the reply. On failure, printable_url,
 * error_detail, snippet and hint build one message, which always passes through redact with the
 * key before it is thrown. The key is checked and the base address read from the environment once,
 * when the client is built, so later changes to the variable do not reach an existing client.
 */
#include "platform/vendor_call.hpp"
#include "platform/text.hpp"

#include "platform/errors.hpp"
#include "platform/http_client.hpp"
#include "platform/json_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace feltwise::vendor {

namespace {

// The address without user name and password, for messages.
std::string printable_url(const std::string& url) {
    // Without a scheme there is no user part to find, and the text is returned as it is.
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const auto host = scheme + 3;
    const auto at = url.find('@', host);
    const auto slash = url.find('/', host);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        return url.substr(0, host) + url.substr(at + 1);
    }
    return url;
}

// A short, one-line piece of outside text for a message: control characters (which could
// recolour or clear a terminal, or forge a line with a carriage return) become blanks, and the
// text is cut at `limit` bytes.
std::string snippet(const std::string& body, std::size_t limit = 200) {
    const std::size_t LIMIT = limit;
    std::string line;
    for (const char c : body) {
        // The test runs before the next byte is added, so a body of exactly LIMIT bytes comes back
        // whole, without "...".
        if (line.size() >= LIMIT) {
            // Cut on a character boundary: drop a multi-byte character the limit split.
            while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
                line.pop_back();
            }
            if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) {
                line.pop_back();
            }
            line += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so UTF-8 characters pass through; only C0 controls and DEL
        // become blanks.
        line += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    return line;
}

// What a person can do about a status.
std::string hint(long status) {
    // Each text starts with a space so it can follow the sentence that post_body has already
    // closed with a full stop.
    switch (status) {
    case 401:
        return " Check the API key.";
    case 403:
        return " The key is not allowed to use this model or endpoint.";
    case 404:
        return " Check the model name and the service address.";
    case 429:
        return " Rate limit or quota reached: wait, or check the account's plan and billing.";
    default:
        return status >= 500 ? " The service failed; try again later." : "";
    }
}

// "(type): message" from the vendors' error bodies: {"error": {"type", "message", "code"}}
// (OpenAI) and {"type": "error", "error": {"type", "message"}} (Anthropic).
std::string error_detail(const std::string& body) {
    ordered_json parsed;
    try {
        // A body that is not JSON falls through to the raw snippet at the end.
        parsed = json::parse(body);
    } catch (const JsonParseError&) {
        parsed = nullptr;
    }
    if (parsed.is_object()) {
        const auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object()) {
            std::string kind;
            // "type" is preferred over "code", and an empty string in either is skipped.
            for (const char* name : {"type", "code"}) {
                const auto it = error->find(name);
                if (it != error->end() && it->is_string() && !it->get<std::string>().empty()) {
                    kind = snippet(it->get<std::string>(), 100);
                    break;
                }
            }
            const auto message = error->find("message");
            std::string text = message != error->end() && message->is_string()
                                   ? snippet(message->get<std::string>(), 500)
                                   : "";
            if (!kind.empty() || !text.empty()) {
                // For example, {"error": {"type": "x", "message": "y"}} gives " (x): y", which is
                // appended straight after the status and reason.
                return (kind.empty() ? "" : " (" + kind + ")") + (text.empty() ? "" : ": " + text);
            }
        }
        if (error != parsed.end() && error->is_string()) {
            return ": " + snippet(error->get<std::string>(), 500);
        }
    }
    // Valid JSON without a usable error member also ends here and is quoted raw; an empty body
    // adds nothing.
    return body.empty() ? "" : ": " + snippet(body);
}

} // namespace

std::string base_url_from_env(const char* variable, const std::string& fallback) {
    const char* value = std::getenv(variable);
    std::string url = value != nullptr && *value != '\0' ? value : fallback;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

void check_api_key(const std::string& vendor, const std::string& api_key,
                   const std::string& variable) {
    if (api_key.empty()) {
        throw InputError(vendor + " API key is empty: set it in the configuration or in " +
                         variable + ".");
    }
    // Only bytes below 0x20 and 0x7F are refused; spaces and non-ASCII bytes pass.
    for (const char c : api_key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            throw InputError(vendor +
                             " API key holds a line break or another control "
                             "character: check the configuration or " +
                             variable + ".");
        }
    }
}

ordered_json chat_message(std::string_view role, ordered_json content) {
    ordered_json message = ordered_json::object();
    message["role"] = role;
    message["content"] = std::move(content);
    return message;
}

std::string redact(std::string text, const std::string& secret) {
    if (secret.empty()) {
        return text;
    }
    static const std::string MASK = "[redacted]";
    if (secret.size() < MIN_ECHO) {
        // A short key is masked only where it appears whole and in the same letter case. The
        // search resumes after the inserted mask, so the mask itself is never searched again.
        for (auto pos = text.find(secret); pos != std::string::npos;
             pos = text.find(secret, pos + MASK.size())) {
            text.replace(pos, secret.size(), MASK);
        }
        return text;
    }
    // Vendors echo keys in part ("sk-proj-abc1****wxyz") or in another letter case: every run of
    // MIN_ECHO or more characters that appears in the key, letter case aside, is masked. The
    // longest common run ending at each place of the text, one row of the table at a time.
    const auto lower = [](char c) { return ascii_lower(c); };
    std::vector<bool> masked(text.size(), false);
    std::vector<std::size_t> previous(secret.size() + 1, 0);
    std::vector<std::size_t> current(secret.size() + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char t = lower(text[i]);
        std::size_t longest = 0;
        for (std::size_t j = 0; j < secret.size(); ++j) {
            // current[j+1] is the length of the common run ending at text[i] and secret[j], with
            // letter case ignored; current[0] stays 0 as the border.
            current[j + 1] = t == lower(secret[j]) ? previous[j] + 1 : 0;
            longest = std::max(longest, current[j + 1]);
        }
        // Once a run reaches MIN_ECHO it marks all its characters, including those seen before it
        // got that long. For example, with a 13-character key ending in ABCDEFGHIJ, the text "id
        // abcdefghij." becomes "id [redacted].". The cost grows with the text length times the key
        // length.
        if (longest >= MIN_ECHO) {
            for (std::size_t k = i + 1 - longest; k <= i; ++k) {
                masked[k] = true;
            }
        }
        std::swap(previous, current);
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!masked[i]) {
            out += text[i];
        } else if (i == 0 || !masked[i - 1]) {
            out += MASK;
        }
    }
    return out;
}

ordered_json post_json(const std::string& vendor, const std::string& url,
                       std::vector<std::pair<std::string, std::string>> headers,
                       const ordered_json& body, const VendorTimeouts& timeouts,
                       const std::string& api_key) {
    // error_handler_t::replace puts U+FFFD in place of invalid UTF-8 inside strings instead of
    // throwing, so malformed text in a request does not stop the call.
    return post_body(vendor, url, std::move(headers),
                     body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), timeouts,
                     api_key);
}

ordered_json post_body(const std::string& vendor, const std::string& url,
                       std::vector<std::pair<std::string, std::string>> headers, std::string body,
                       const VendorTimeouts& timeouts, const std::string& api_key) {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.connect_timeout_ms = timeouts.connect_ms;
    request.timeout_ms = timeouts.total_ms;
    // With redirects off, a 3xx answer reaches the status check below and fails like any other
    // answer outside 2xx.
    request.follow_redirects = false;

    http::Response response;
    try {
        response = http::perform(request);
    } catch (const http::ReplyTooLong& error) {
        throw RuntimeError(redact(vendor + " API at " + printable_url(url) +
                                      " sent a reply longer than " + std::to_string(error.limit()) +
                                      " bytes; it was not read.",
                                  api_key));
    } catch (const Error& error) {
        throw RuntimeError(redact(vendor + " API could not be reached at " + printable_url(url) +
                                      ": " + error.what(),
                                  api_key));
    }
    if (response.status < 200 || response.status >= 300) {
        // When the answer carries no reason phrase, the standard phrase for the code is used.
        const std::string reason =
            response.reason.empty() ? http::standard_reason(response.status) : response.reason;
        std::string message = vendor + " API error: HTTP " + std::to_string(response.status) +
                              (reason.empty() ? "" : " " + reason) + error_detail(response.body);
        // Closes the sentence so that hint's leading space starts a new one, as in "Anthropic API
        // error: HTTP 401 Unauthorized (x): bad key. Check the API key."; a detail ending in "..."
        // already ends with a full stop.
        if (message.back() != '.') {
            message += '.';
        }
        throw RuntimeError(redact(message + hint(response.status), api_key));
    }
    try {
        // A 2xx answer whose body is not JSON is still a failure, and its message quotes the start
        // of the body.
        return json::parse(response.body);
    } catch (const JsonParseError& error) {
        throw RuntimeError(redact(vendor + " API answered HTTP " + std::to_string(response.status) +
                                      " with a body that is not JSON (" + error.what() +
                                      "): " + snippet(response.body),
                                  api_key));
    }
}

} // namespace feltwise::vendor

namespace feltwise {

VendorClient::VendorClient(const VendorApi& api, std::string api_key, VendorTimeouts timeouts)
    : api_(&api), api_key_(std::move(api_key)),
      base_url_(vendor::base_url_from_env(api.base_url_variable, api.default_base_url)),
      timeouts_(timeouts) {
    // Uses the member, not the parameter, because the parameter was moved into api_key_; a refused
    // key throws InputError out of the constructor.
    vendor::check_api_key(api.name, api_key_, api.key_variable);
}

ordered_json VendorClient::post(const std::string& path,
                                std::vector<std::pair<std::string, std::string>> headers,
                                const ordered_json& request) const {
    // base_url_ has no trailing slash, so a path that begins with '/' gives exactly one slash.
    return vendor::post_json(api_->name, base_url_ + path, std::move(headers), request, timeouts_,
                             api_key_);
}

} // namespace feltwise
