/*
 * Speaks the Messages API through the shared VendorClient. The constructor hands the base class
 * this vendor's description and the key. create_message posts a request body with the vendor's
 * headers. The two static helpers build a request body and read the text out of a reply; they
 * touch no client state, so they can be used without a client.
 */
#include "platform/anthropic_client.hpp"

#include "platform/errors.hpp"
#include "platform/model_vendor.hpp"

#include <utility>

namespace feltwise {

namespace {

// Vendor description handed to VendorClient; its environment variable and default decide the base
// address that the request paths below are added to.
const VendorApi ANTHROPIC{"Anthropic", "ANTHROPIC_BASE_URL", ANTHROPIC_DEFAULT_BASE_URL,
                          ANTHROPIC_KEY_VARIABLE};

} // namespace

AnthropicClient::AnthropicClient(std::string api_key, VendorTimeouts timeouts)
    : VendorClient(ANTHROPIC, std::move(api_key), timeouts) {}

ordered_json AnthropicClient::create_message(const ordered_json& request) const {
    return post("/v1/messages",
                {{"x-api-key", api_key()},
                 {"anthropic-version", ANTHROPIC_VERSION},
                 {"content-type", "application/json"},
                 {"accept", "application/json"}},
                request);
}

ordered_json AnthropicClient::message_request(const ordered_json& model, int max_tokens,
                                              std::string_view system, ordered_json content) {
    // ordered_json keeps insertion order, so the members are sent in the order they are set here.
    ordered_json request = ordered_json::object();
    request["model"] = model;
    request["max_tokens"] = max_tokens;
    request["system"] = system;
    request["messages"] = ordered_json::array({vendor::chat_message("user", std::move(content))});
    return request;
}

std::optional<std::string> AnthropicClient::reply_text(const ordered_json& reply) {
    const auto content = reply.find("content");
    if (content == reply.end() || !content->is_array() || content->empty()) {
        return std::nullopt;
    }
    // Only the first block counts; any later blocks are ignored.
    const auto& block = content->front();
    const auto text = block.is_object() ? block.find("text") : block.end();
    if (!block.is_object() || text == block.end() || !text->is_string()) {
        const auto type = block.is_object() ? block.find("type") : block.end();
        // The block's type goes into the message, with "unknown" when the block is not an object
        // or has no string type.
        const std::string name = block.is_object() && type != block.end() && type->is_string()
                                     ? type->get<std::string>()
                                     : "unknown";
        throw RuntimeError("Anthropic reply's first content block holds no text (type '" + name +
                           "').");
    }
    return text->get<std::string>();
}

} // namespace feltwise
