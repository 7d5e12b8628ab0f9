#pragma once
// A thin client of OpenAI's Chat Completions API: POST {base}/chat/completions with
// "Authorization: Bearer {key}" and a JSON content type. The base address is OPENAI_BASE_URL
// when set (with /v1, as the official SDKs read it), otherwise https://api.openai.com/v1.
// Failures: see platform/vendor_call.hpp.

#include "platform/json_writer.hpp"
#include "platform/vendor_call.hpp"

#include <string>
#include <string_view>

namespace feltwise {

inline constexpr const char* OPENAI_DEFAULT_BASE_URL = "https://api.openai.com/v1";

class OpenAIClient : public VendorClient {
  public:
    // Reads OPENAI_BASE_URL now; fails with an InputError for an empty key or one holding
    // control characters.
    explicit OpenAIClient(std::string api_key, VendorTimeouts timeouts = {});

    // Sends one Chat Completions request (the body as given) and returns the reply object.
    ordered_json create_chat_completion(const ordered_json& request) const;

    // A Chat Completions request with its members in this order: model, max_tokens and the
    // messages "system" (`system`) and "user" (`content`: a text, or a list of content parts).
    static ordered_json chat_request(const ordered_json& model, int max_tokens,
                                     std::string_view system, ordered_json content);

    // The content of the reply's first choice's message as sent. A reply without one fails with
    // RuntimeError "OpenAI reply carries no message content." (with " (finish reason
    // '{reason}')" before the full stop where the first choice names one).
    static std::string reply_text(const ordered_json& reply);
};

} // namespace feltwise
