#pragma once
// What the vendor API clients (Anthropic, OpenAI) share: time-outs, the base address from the
// environment, the key check, the JSON POST and the failure messages (VendorClient holds them
// for each client).
//
// A failure names the vendor and what a person can act on: the HTTP status and reason with the
// vendor's own error type and message from the body (authentication, unknown model, quota),
// or the connection error. The API key is never part of a message: it is checked for control
// characters before it goes into a header, and any occurrence of it in a vendor's text is
// replaced by "[redacted]".

#include "platform/json_writer.hpp"

#include <string>
#include <string_view>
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

// A chat message {"role": role, "content": content}, as both vendors' requests write one.
ordered_json chat_message(std::string_view role, ordered_json content);

// Shortest piece of a key that counts as an echo of it.
inline constexpr std::size_t MIN_ECHO = 8;

// `text` with every occurrence of `secret` replaced by "[redacted]"; for a secret of MIN_ECHO
// characters or more, also every run of at least MIN_ECHO characters found in the secret in any
// letter case (a vendor's partial or re-cased echo of a key).
std::string redact(std::string text, const std::string& secret);

} // namespace vendor

// One vendor's API as its client reaches it.
struct VendorApi {
    const char* name;              // in messages: "Anthropic", "OpenAI"
    const char* base_url_variable; // the environment variable of the base address
    const char* default_base_url;
    const char* key_variable; // named in the messages of a refused key
};

// What every vendor client holds: the key (refused when empty or when it holds control
// characters, InputError), the base address read from the environment when the client is made,
// and the time-outs.
class VendorClient {
  public:
    const std::string& base_url() const { return base_url_; }

  protected:
    VendorClient(const VendorApi& api, std::string api_key, VendorTimeouts timeouts);

    const std::string& api_key() const { return api_key_; }

    // POSTs `request` to the base address + `path` (see vendor::post_json).
    ordered_json post(const std::string& path,
                      std::vector<std::pair<std::string, std::string>> headers,
                      const ordered_json& request) const;

  private:
    const VendorApi* api_;
    std::string api_key_;
    std::string base_url_;
    VendorTimeouts timeouts_;
};

} // namespace feltwise
