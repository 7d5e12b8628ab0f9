#pragma once
// A thin client of OpenAI's Chat Completions API: POST {base}/chat/completions with
// "Authorization: Bearer {key}" and a JSON content type. The base address is OPENAI_BASE_URL
// when set (with /v1, as the official SDKs read it), otherwise https://api.openai.com/v1.
// Failures: see platform/vendor_call.hpp.

#include "platform/json_writer.hpp"
#include "platform/vendor_call.hpp"

#include <string>

namespace feltwise {

inline constexpr const char* OPENAI_DEFAULT_BASE_URL = "https://api.openai.com/v1";

class OpenAIClient {
public:
    // Reads OPENAI_BASE_URL now; fails with an InputError for an empty key or one holding
    // control characters.
    explicit OpenAIClient(std::string api_key, VendorTimeouts timeouts = {});

    // Sends one Chat Completions request (the body as given) and returns the reply object.
    ordered_json create_chat_completion(const ordered_json& request) const;

    const std::string& base_url() const { return base_url_; }

private:
    std::string api_key_;
    std::string base_url_;
    VendorTimeouts timeouts_;
};

} // namespace feltwise
