#pragma once
// What the vendor API clients (Anthropic, OpenAI) share: time-outs, the base address from the
// environment, the JSON POST and the failure messages.
//
// A failure names the vendor and what a person can act on: the HTTP status and reason with the
// vendor's own error type and message from the body (authentication, unknown model, quota),
// or the connection error. The API key is never part of a message: it is checked for control
// characters before it goes into a header, and any occurrence of it in a vendor's text is
// replaced by "[redacted]".

#include "platform/json_writer.hpp"

#include <string>
#include <utility>
#include <vector>

namespace feltwise {

// A vision request uploads up to a few megabytes and the model answers with up to 1024 tokens,
// which takes seconds to tens of seconds.
struct VendorTimeouts {
    long connect_ms = 10'000;
    long total_ms = 120'000;
};

namespace vendor {

// The value of the environment variable `variable` when set and non-empty, else `fallback`;
// trailing slashes removed.
std::string base_url_from_env(const char* variable, const std::string& fallback);

// Refuses a key that would break or inject a header line (control characters, an empty key).
void check_api_key(const std::string& vendor, const std::string& api_key,
                   const std::string& variable);

// POSTs `body` as JSON to `url` and returns the parsed JSON reply of a 2xx answer. Every
// failure is a RuntimeError whose message begins with "{vendor} API" and never holds `api_key`.
ordered_json post_json(const std::string& vendor, const std::string& url,
                       std::vector<std::pair<std::string, std::string>> headers,
                       const ordered_json& body, const VendorTimeouts& timeouts,
                       const std::string& api_key);

// The same for a body already written (its Content-Type header among `headers`).
ordered_json post_body(const std::string& vendor, const std::string& url,
                       std::vector<std::pair<std::string, std::string>> headers, std::string body,
                       const VendorTimeouts& timeouts, const std::string& api_key);

// Shortest piece of a key that counts as an echo of it.
inline constexpr std::size_t MIN_ECHO = 8;

// `text` with every occurrence of `secret` replaced by "[redacted]"; for a secret of MIN_ECHO
// characters or more, also every run of at least MIN_ECHO characters found in the secret in any
// letter case (a vendor's partial or re-cased echo of a key).
std::string redact(std::string text, const std::string& secret);

} // namespace vendor
} // namespace feltwise
