/*
 * Builds, sends and reads Chat Completions exchanges on top of VendorClient. chat_request
 * assembles a request body, create_chat_completion posts that body with bearer authorisation, and
 * reply_text takes the text out of the reply. The OPENAI entry gives the base class the vendor's
 * name, base-address variable, default address and key variable.
 */
#include "platform/openai_client.hpp"

#include "platform/errors.hpp"
#include "platform/model_vendor.hpp"

#include <utility>

namespace feltwise {

namespace {

const VendorApi OPENAI{"OpenAI", "OPENAI_BASE_URL", OPENAI_DEFAULT_BASE_URL, OPENAI_KEY_VARIABLE};

} // namespace

OpenAIClient::OpenAIClient(std::string api_key, VendorTimeouts timeouts)
    : VendorClient(OPENAI, std::move(api_key), timeouts) {}

ordered_json OpenAIClient::create_chat_completion(const ordered_json& request) const {
    // The key is read through api_key() on each call, and the body goes out exactly as the caller
    // built it.
    return post("/chat/completions",
                {{"Authorization", "Bearer " + api_key()},
                 {"Content-Type", "application/json"},
                 {"Accept", "application/json"}},
                request);
}

ordered_json OpenAIClient::chat_request(const ordered_json& model, int max_tokens,
                                        std::string_view system, ordered_json content) {
    ordered_json request = ordered_json::object();
    request["model"] = model;
    request["max_tokens"] = max_tokens;
    // The array holds exactly two messages, system first and then user. `content` is moved into
    // the user message, so the caller's value is not used afterwards.
    request["messages"] = ordered_json::array(
        {vendor::chat_message("system", system), vendor::chat_message("user", std::move(content))});
    return request;
}

std::string OpenAIClient::reply_text(const ordered_json& reply) {
    // Each level is checked for presence and type before it is read, so a missing "choices", an
    // empty array or a first choice that is not an object all lead to the plain error below.
    const auto choices = reply.find("choices");
    if (choices != reply.end() && choices->is_array() && !choices->empty() &&
        choices->front().is_object()) {
        const auto& choice = choices->front();
        const auto message = choice.find("message");
        if (message != choice.end() && message->is_object()) {
            const auto content = message->find("content");
            // Content that is null or not a string falls through to the finish-reason check, so a
            // finish reason "length" gives "OpenAI reply carries no message content (finish reason
            // 'length')."
            if (content != message->end() && content->is_string()) {
                return content->get<std::string>();
            }
        }
        const auto finish = choice.find("finish_reason");
        if (finish != choice.end() && finish->is_string()) {
            throw RuntimeError("OpenAI reply carries no message content (finish reason '" +
                               finish->get<std::string>() + "').");
        }
    }
    // Reached when there is no usable first choice, or when that choice names no finish reason as
    // a string.
    throw RuntimeError("OpenAI reply carries no message content.");
}

} // namespace feltwise
