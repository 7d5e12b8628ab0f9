#pragma once
// A thin client of Anthropic's Messages API: POST {base}/v1/messages with the headers
// "x-api-key", "anthropic-version: 2023-06-01" and a JSON content type. The base address is
// ANTHROPIC_BASE_URL when set (without /v1, as the official SDKs read it), otherwise
// https://api.anthropic.com. Failures: see platform/vendor_call.hpp.

#include "platform/json_writer.hpp"
#include "platform/vendor_call.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace feltwise {

inline constexpr const char* ANTHROPIC_DEFAULT_BASE_URL = "https://api.anthropic.com";
inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";

class AnthropicClient : public VendorClient {
  public:
    // Reads ANTHROPIC_BASE_URL now; fails with an InputError for an empty key or one holding
    // control characters.
    explicit AnthropicClient(std::string api_key, VendorTimeouts timeouts = {});

    // Sends one Messages request (the body as given) and returns the reply object.
    ordered_json create_message(const ordered_json& request) const;

    // A Messages request with its members in this order: model, max_tokens, system and one
    // "user" message whose content is `content` (a text, or a list of content blocks).
    static ordered_json message_request(const ordered_json& model, int max_tokens,
                                        std::string_view system, ordered_json content);

    // The text of the reply's first content block as sent; none when the reply has no content
    // blocks. A first block without text fails with RuntimeError "Anthropic reply's first
    // content block holds no text (type '{type}')." ("unknown" for a block without a type).
    static std::optional<std::string> reply_text(const ordered_json& reply);
};

} // namespace feltwise
