/*
 * Shapes a FakeHttpServer's replies like two model vendors' APIs, setting the Anthropic and OpenAI
 * paths together on each call so that either client gets an answer in its own format. The
 * constructor first sets a 404 for every other path, then reply_text("{}"), so both paths succeed
 * before a test chooses a reply. Each reply_ call replaces both paths' replies, the delay
 * included: reply_error, reply_without_content and reply_raw set no delay.
 */
#include "tests/support/fake_vendor_server.hpp"

#include "platform/json_writer.hpp"

namespace feltwise::testing {

namespace {

FakeReply json_reply(int status, const ordered_json& body,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    FakeReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.content_type = "application/json";
    reply.delay = delay;
    return reply;
}

// Usage and identifiers are fixed: every reply reports 1500 input and 120 output tokens.
ordered_json anthropic_message(const ordered_json& content) {
    ordered_json usage = ordered_json::object();
    usage["input_tokens"] = 1500;
    usage["output_tokens"] = 120;
    ordered_json body = ordered_json::object();
    body["id"] = "msg_fake_01";
    body["type"] = "message";
    body["role"] = "assistant";
    body["model"] = "fake-model";
    body["content"] = content;
    body["stop_reason"] = "end_turn";
    body["stop_sequence"] = nullptr;
    body["usage"] = usage;
    return body;
}

ordered_json openai_completion(const ordered_json& content) {
    ordered_json message = ordered_json::object();
    message["role"] = "assistant";
    message["content"] = content;
    ordered_json choice = ordered_json::object();
    choice["index"] = 0;
    choice["message"] = message;
    // A null content is the case of reply_without_content and comes with "content_filter" as the
    // finish reason; any other content ends with "stop".
    choice["finish_reason"] = content.is_null() ? "content_filter" : "stop";
    ordered_json body = ordered_json::object();
    body["id"] = "chatcmpl-fake01";
    body["object"] = "chat.completion";
    body["created"] = 1765800000;
    body["model"] = "fake-model";
    body["choices"] = ordered_json::array({choice});
    return body;
}

} // namespace

FakeVendorServer::FakeVendorServer() {
    server_.set_reply(FakeReply{404, R"({"error": "no such path"})", "application/json", {}, {}});
    reply_text("{}");
}

std::string FakeVendorServer::anthropic_base_url() const {
    return server_.url("");
}

std::string FakeVendorServer::openai_base_url() const {
    return server_.url("/v1");
}

void FakeVendorServer::reply_text(const std::string& text, std::chrono::milliseconds delay) {
    ordered_json block = ordered_json::object();
    block["type"] = "text";
    block["text"] = text;
    // Anthropic gets the text as a single text block in a content array, OpenAI as the plain
    // message content of one choice, both with the same delay.
    server_.set_reply(ANTHROPIC_MESSAGES_PATH,
                      json_reply(200, anthropic_message(ordered_json::array({block})), delay));
    server_.set_reply(OPENAI_COMPLETIONS_PATH, json_reply(200, openai_completion(text), delay));
}

void FakeVendorServer::reply_error(int status, const std::string& type,
                                   const std::string& message) {
    ordered_json anthropic_error = ordered_json::object();
    anthropic_error["type"] = type;
    anthropic_error["message"] = message;
    ordered_json anthropic = ordered_json::object();
    anthropic["type"] = "error";
    anthropic["error"] = anthropic_error;
    server_.set_reply(ANTHROPIC_MESSAGES_PATH, json_reply(status, anthropic));

    ordered_json openai_error = ordered_json::object();
    openai_error["message"] = message;
    openai_error["type"] = type;
    openai_error["param"] = nullptr;
    // OpenAI's "code" repeats the type, since there is no separate code argument.
    openai_error["code"] = type;
    ordered_json openai = ordered_json::object();
    openai["error"] = openai_error;
    server_.set_reply(OPENAI_COMPLETIONS_PATH, json_reply(status, openai));
}

void FakeVendorServer::reply_without_content() {
    server_.set_reply(ANTHROPIC_MESSAGES_PATH,
                      json_reply(200, anthropic_message(ordered_json::array())));
    server_.set_reply(OPENAI_COMPLETIONS_PATH, json_reply(200, openai_completion(nullptr)));
}

void FakeVendorServer::reply_raw(int status, const std::string& body,
                                 const std::string& content_type) {
    // Both paths get the identical body, even when it matches only one vendor's format.
    const FakeReply reply{status, body, content_type, {}, {}};
    server_.set_reply(ANTHROPIC_MESSAGES_PATH, reply);
    server_.set_reply(OPENAI_COMPLETIONS_PATH, reply);
}

} // namespace feltwise::testing
