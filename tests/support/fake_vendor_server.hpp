#pragma once
// A stand-in for the Anthropic Messages and OpenAI Chat Completions services on 127.0.0.1 (an
// ephemeral port). It records every request and answers both vendors' paths in each vendor's
// own shape: a reply text, an error status with the vendor's error body, a reply without
// content, a raw body, each optionally held back for a while.
//
// Point the clients at it with ANTHROPIC_BASE_URL = anthropic_base_url() and OPENAI_BASE_URL =
// openai_base_url().

#include "tests/support/fake_http_server.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace feltwise::testing {

inline constexpr const char* ANTHROPIC_MESSAGES_PATH = "/v1/messages";
inline constexpr const char* OPENAI_COMPLETIONS_PATH = "/v1/chat/completions";

class FakeVendorServer {
  public:
    FakeVendorServer();

    std::string anthropic_base_url() const; // "http://127.0.0.1:<port>", without /v1
    std::string openai_base_url() const;    // "http://127.0.0.1:<port>/v1"

    // A successful reply whose text (Anthropic: first content block; OpenAI: first choice's
    // message content) is `text`.
    void reply_text(const std::string& text,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // An error status with {"type": "error", "error": {"type", "message"}} (Anthropic) and
    // {"error": {"message", "type", "param", "code"}} (OpenAI).
    void reply_error(int status, const std::string& type, const std::string& message);
    // A successful reply without content: Anthropic "content": [], OpenAI a first choice whose
    // message content is null.
    void reply_without_content();
    // The same raw answer on both paths.
    void reply_raw(int status, const std::string& body,
                   const std::string& content_type = "application/json");

    std::vector<RecordedRequest> requests() const { return server_.requests(); }

  private:
    FakeHttpServer server_;
};

} // namespace feltwise::testing
