#pragma once
// A thin client of Anthropic's Messages API: POST {base}/v1/messages with the headers
// "x-api-key", "anthropic-version: 2023-06-01" and a JSON content type. The base address is
// ANTHROPIC_BASE_URL when set (without /v1, as the official SDKs read it), otherwise
// https://api.anthropic.com. Failures: see platform/vendor_call.hpp.

#include "platform/json_writer.hpp"
#include "platform/vendor_call.hpp"

#include <string>

namespace feltwise {

inline constexpr const char* ANTHROPIC_DEFAULT_BASE_URL = "https://api.anthropic.com";
inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";

class AnthropicClient {
public:
    // Reads ANTHROPIC_BASE_URL now; fails with an InputError for an empty key or one holding
    // control characters.
    explicit AnthropicClient(std::string api_key, VendorTimeouts timeouts = {});

    // Sends one Messages request (the body as given) and returns the reply object.
    ordered_json create_message(const ordered_json& request) const;

    const std::string& base_url() const { return base_url_; }

private:
    std::string api_key_;
    std::string base_url_;
    VendorTimeouts timeouts_;
};

} // namespace feltwise
