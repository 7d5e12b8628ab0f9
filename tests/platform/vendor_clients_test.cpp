/*
 * Drives the two vendor clients against a local fake server. Each test points the vendor's
 * base-URL environment variable at the server through ScopedEnv, then inspects the requests the
 * server recorded and the failure text that failure_of caught. The VENDORS table puts both clients
 * behind one call shape, so each error rule runs for both. Because a ScopedEnv lasts only for its
 * scope, each loop pass points the client at its own vendor's address. Later tests cover key
 * redaction, the request bodies the clients build, and how text is taken out of a reply.
 */
#include "platform/anthropic_client.hpp"
#include "platform/errors.hpp"
#include "platform/openai_client.hpp"
#include "platform/vendor_call.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/fake_vendor_server.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace feltwise {
namespace {

using testing::failure_of;
using testing::FakeVendorServer;
using testing::ScopedEnv;

// A recognisable key lets the tests search every failure text for it.
constexpr const char* KEY = "sk-test-SECRET-4242";

// The non-ASCII note checks that the body reaches the server as the same JSON. The comparison is
// made after parsing, not byte for byte.
ordered_json small_request() {
    ordered_json body = ordered_json::object();
    body["model"] = "m-1";
    body["max_tokens"] = 16;
    body["note"] = "\u20ac";
    return body;
}

// Both clients behind one call shape, pointed at the fake server.
struct Vendor {
    // Label that starts every failure text, as in "Anthropic API error: ...".
    const char* name;
    // Environment variable that overrides the client's base address.
    const char* base_variable;
    // Gives the fake server's base address for this vendor.
    std::function<std::string(const FakeVendorServer&)> base_url;
    // Builds a client with the key and timeouts and sends the body. Most tests discard the reply
    // and look only at the thrown failure.
    std::function<ordered_json(const std::string& key, VendorTimeouts, const ordered_json&)> call;
};

const Vendor VENDORS[] = {
    {"Anthropic", "ANTHROPIC_BASE_URL",
     [](const FakeVendorServer& s) { return s.anthropic_base_url(); },
     [](const std::string& key, VendorTimeouts t, const ordered_json& body) {
         return AnthropicClient(key, t).create_message(body);
     }},
    {"OpenAI", "OPENAI_BASE_URL", [](const FakeVendorServer& s) { return s.openai_base_url(); },
     [](const std::string& key, VendorTimeouts t, const ordered_json& body) {
         return OpenAIClient(key, t).create_chat_completion(body);
     }},
};

// The base is given with a trailing slash to check that the client joins it to /v1/messages
// cleanly. header_count guards against the key being sent twice or also as a bearer token.
TEST(AnthropicClient, PostsTheBodyWithItsHeaders) {
    FakeVendorServer server;
    const ScopedEnv base("ANTHROPIC_BASE_URL", server.anthropic_base_url() + "/");
    server.reply_text("hello");
    const auto reply = AnthropicClient(KEY).create_message(small_request());
    EXPECT_EQ(reply["content"][0]["text"], "hello");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/messages"); // the trailing slash of the base is dropped
    EXPECT_EQ(r.header("x-api-key"), KEY);
    EXPECT_EQ(r.header_count("x-api-key"), 1U);
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header_count("authorization"), 0U);
    EXPECT_EQ(ordered_json::parse(r.body), small_request());
}

// The path /v1/chat/completions shows that this base already ends in /v1 and the client appends
// /chat/completions. The key travels only in the authorization header.
TEST(OpenAIClient, PostsTheBodyWithABearerKey) {
    FakeVendorServer server;
    const ScopedEnv base("OPENAI_BASE_URL", server.openai_base_url());
    server.reply_text("hi");
    const auto reply = OpenAIClient(KEY).create_chat_completion(small_request());
    EXPECT_EQ(reply["choices"][0]["message"]["content"], "hi");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/chat/completions");
    EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(r.header_count("authorization"), 1U);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header_count("x-api-key"), 0U);
    EXPECT_EQ(ordered_json::parse(r.body), small_request());
}

// An unset variable and an empty one both fall back to the public service address.
TEST(VendorClients, DefaultAddressesAreThePublicServices) {
    const ScopedEnv anthropic("ANTHROPIC_BASE_URL", std::nullopt);
    const ScopedEnv openai("OPENAI_BASE_URL", "");
    EXPECT_EQ(AnthropicClient(KEY).base_url(), "https://api.anthropic.com");
    EXPECT_EQ(OpenAIClient(KEY).base_url(), "https://api.openai.com/v1");
}

// One scripted error reply and the start of the failure text expected for it.
struct ErrorCase {
    int status;
    std::string type;
    std::string vendor_message;
    std::string expected_part; // after "{vendor} API error: "
};

// Known statuses add the reason phrase, the vendor's error type and a hint about the key, the
// model or the quota. An unlisted status such as 529 is checked only up to its number. Every
// message must also contain the vendor's own text.
TEST(VendorClients, ErrorStatusCarriesStatusAndTheVendorsMessage) {
    const ErrorCase cases[] = {
        {401, "authentication_error", "invalid x-api-key",
         "HTTP 401 Unauthorized (authentication_error): invalid x-api-key. Check the API key."},
        {404, "not_found_error", "model: claude-nope",
         "HTTP 404 Not Found (not_found_error): model: claude-nope. Check the model name"},
        {429, "insufficient_quota", "You exceeded your current quota.",
         "HTTP 429 Too Many Requests (insufficient_quota): You exceeded your current quota. "
         "Rate limit or quota reached"},
        {529, "overloaded_error", "Overloaded", "HTTP 529"},
    };
    // One server serves both vendors; reply_error replaces the scripted reply before each call.
    FakeVendorServer server;
    for (const auto& vendor : VENDORS) {
        const ScopedEnv base(vendor.base_variable, vendor.base_url(server));
        for (const auto& c : cases) {
            server.reply_error(c.status, c.type, c.vendor_message);
            // Default timeouts are used; only the thrown message matters here.
            const std::string message = failure_of([&] { vendor.call(KEY, {}, small_request()); });
            const std::string expected =
                std::string(vendor.name) + " API error: " + c.expected_part;
            EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
            EXPECT_NE(message.find(c.vendor_message), std::string::npos) << message;
        }
    }
}

// A vendor's error text of megabytes is cut to 500 bytes on a character boundary.
TEST(VendorClients, LongErrorMessageIsCutOnACharacterBoundary) {
    // huge holds 2 << 20 = 2,097,152 two-byte characters, about 4 MiB. That stays under the 8 MiB
    // reply cap, so the reply reaches truncation rather than the size refusal.
    FakeVendorServer server;
    std::string huge;
    for (int i = 0; i < (2 << 20); ++i) {
        huge += "\u00e9"; // two bytes in UTF-8
    }
    for (const auto& vendor : VENDORS) {
        const ScopedEnv base(vendor.base_variable, vendor.base_url(server));
        server.reply_error(400, "invalid_request_error", huge);
        const std::string message = failure_of([&] { vendor.call(KEY, {}, small_request()); });
        const std::string head =
            std::string(vendor.name) + " API error: HTTP 400 Bad Request (invalid_request_error): ";
        ASSERT_EQ(message.rfind(head, 0), 0U) << message.substr(0, 200);
        const std::string text = message.substr(head.size());
        // At most 500 bytes of text plus the three dots gives 503. The lower bound allows the cut
        // to fall a little short of 500 when it moves back to a character boundary.
        EXPECT_LE(text.size(), 503U);
        EXPECT_GE(text.size(), 490U);
        EXPECT_EQ(text.substr(text.size() - 3), "...");
        // Every character is two bytes, so a cut on a boundary leaves one whole character just
        // before the dots.
        EXPECT_EQ(text.substr(text.size() - 5), "\u00e9...") << "cut inside a character";
    }
}

// The key must vanish both from a JSON error message and from a raw non-JSON body. Each time it is
// replaced by [redacted] in place, so the text around it is still shown.
TEST(VendorClients, KeysNeverAppearInFailures) {
    FakeVendorServer server;
    for (const auto& vendor : VENDORS) {
        const ScopedEnv base(vendor.base_variable, vendor.base_url(server));
        // A service that echoes the key back in its error text.
        server.reply_error(401, "invalid_api_key",
                           std::string("Incorrect API key provided: ") + KEY);
        std::string message = failure_of([&] { vendor.call(KEY, {}, small_request()); });
        EXPECT_EQ(message.find(KEY), std::string::npos) << message;
        EXPECT_NE(message.find("Incorrect API key provided: [redacted]"), std::string::npos)
            << message;
        server.reply_raw(502, std::string("<html>bad gateway for ") + KEY + "</html>", "text/html");
        message = failure_of([&] { vendor.call(KEY, {}, small_request()); });
        EXPECT_EQ(message.find(KEY), std::string::npos) << message;
        EXPECT_NE(message.find("HTTP 502 Bad Gateway: <html>bad gateway for [redacted]"),
                  std::string::npos)
            << message;
    }
}

// A 200 reply that is not JSON fails, and so does a 301 with an empty body, which is reported by
// its status.
TEST(VendorClients, MalformedSuccessAndConnectionFailuresAreReported) {
    for (const auto& vendor : VENDORS) {
        {
            // The inner block ends this server and its ScopedEnv before a second ScopedEnv of the
            // same name points the client at a closed port.
            FakeVendorServer server;
            const ScopedEnv base(vendor.base_variable, vendor.base_url(server));
            server.reply_raw(200, "not json at all", "text/plain");
            const std::string message = failure_of([&] { vendor.call(KEY, {}, small_request()); });
            EXPECT_NE(message.find(std::string(vendor.name) +
                                   " API answered HTTP 200 with a body that is not JSON"),
                      std::string::npos)
                << message;
            server.reply_raw(301, "", "text/plain");
            EXPECT_NE(failure_of([&] {
                          vendor.call(KEY, {}, small_request());
                      }).find("HTTP 301 Moved Permanently"),
                      std::string::npos);
        }
        // closed_port gives a local port with no listener, so the connection is refused. The
        // failure names the address tried and the reason, but never the key.
        const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
        const ScopedEnv base(vendor.base_variable, closed);
        const std::string message = failure_of([&] { vendor.call(KEY, {}, small_request()); });
        EXPECT_NE(message.find(std::string(vendor.name) + " API could not be reached at " + closed),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("connection refused"), std::string::npos) << message;
        EXPECT_EQ(message.find(KEY), std::string::npos) << message;
    }
}

TEST(VendorClients, ReplyOverTheCapIsReportedAsTooLongNotUnreachable) {
    FakeVendorServer server;
    // One byte over the 8 MiB cap of vendor replies, then exactly the cap.
    const size_t cap = 8u << 20;
    for (const auto& vendor : VENDORS) {
        const ScopedEnv base(vendor.base_variable, vendor.base_url(server));
        // One byte over the cap is refused with a fixed message naming the full request URL, built
        // here from the base plus each vendor's path.
        server.reply_raw(200, std::string(cap + 1, ' '));
        const std::string message = failure_of([&] { vendor.call(KEY, {}, small_request()); });
        EXPECT_EQ(message, std::string(vendor.name) + " API at " + vendor.base_url(server) +
                               (std::string(vendor.name) == "Anthropic" ? "/v1/messages"
                                                                        : "/chat/completions") +
                               " sent a reply longer than 8388608 bytes; it was not read.");
        // cap - 2 spaces followed by "{}" is exactly cap bytes of valid JSON, so the cap is
        // inclusive. failure_of gives "(no failure)" when the call returns.
        server.reply_raw(200, std::string(cap - 2, ' ') + "{}");
        EXPECT_EQ(failure_of([&] { vendor.call(KEY, {}, small_request()); }), "(no failure)");
    }
}

TEST(VendorClients, SlowReplyEndsInATimeOut) {
    FakeVendorServer server;
    // The reply is held back 20 seconds. The VendorTimeouts passed below end the call before it
    // arrives, and the failure reports an unreached service whose reason says it timed out.
    server.reply_text("late", std::chrono::seconds(20));
    for (const auto& vendor : VENDORS) {
        const ScopedEnv base(vendor.base_variable, vendor.base_url(server));
        const std::string message = failure_of([&] {
            vendor.call(KEY, VendorTimeouts{2000, 300}, small_request());
        });
        EXPECT_NE(message.find(std::string(vendor.name) + " API could not be reached"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("timed out"), std::string::npos) << message;
    }
}

// An empty key and keys holding CR LF or a tab are refused with a message starting "<vendor> API
// key". The CR LF key would otherwise add a header line of its own. The message must not repeat
// the key.
TEST(VendorClients, RefuseKeysThatWouldBreakAHeader) {
    for (const auto& vendor : VENDORS) {
        for (const std::string bad : {"", "sk-abc\r\nX-Injected: 1", "sk-\tabc"}) {
            const std::string message = failure_of([&] { vendor.call(bad, {}, small_request()); });
            EXPECT_EQ(message.rfind(std::string(vendor.name) + " API key", 0), 0U) << message;
            if (!bad.empty()) {
                EXPECT_EQ(message.find(bad), std::string::npos);
            }
        }
    }
}

// Matching ignores letter case and also masks a long enough leading or trailing part of the key:
// the 12-character prefix and the 9-character tail here are masked, while the shorter tail in the
// next case is left. Two copies in a row become a single marker.
TEST(Redact, MasksKeysEchoedInPartOrInAnotherLetterCase) {
    const std::string key = "sk-proj-AbCdEf0123456789xyz";
    const struct {
        std::string text;
        std::string masked;
    } cases[] = {
        {"bad key " + key + ".", "bad key [redacted]."},
        {"bad key SK-PROJ-ABCDEF0123456789XYZ.", "bad key [redacted]."},
        {"provided: sk-proj-AbCd****6789xyz", "provided: [redacted]****6789xyz"},
        {"key ends 456789xyz", "key ends [redacted]"},
        {"tail 789xyz only", "tail 789xyz only"}, // seven characters are not an echo
        {"no key here at all", "no key here at all"},
        {key + key, "[redacted]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vendor::redact(c.text, key), c.masked) << c.text;
    }
    // Short secrets are masked only where they appear whole.
    EXPECT_EQ(vendor::redact("a k and a K", "k"), "a [redacted] and a K");
}

} // namespace
} // namespace feltwise

namespace feltwise {
namespace {

// The dumped JSON is compared as a string, so member order matters. Anthropic puts system beside
// messages, while OpenAI sends it as a first message with role system.
TEST(VendorRequests, EachVendorsMembersInTheirOrder) {
    const ordered_json content = ordered_json::array({{{"type", "text"}, {"text", "hi"}}});
    const ordered_json anthropic =
        AnthropicClient::message_request("m-1", 64, "Be brief.", content);
    EXPECT_EQ(anthropic.dump(), R"({"model":"m-1","max_tokens":64,"system":"Be brief.",)"
                                R"("messages":[{"role":"user","content":[{"type":"text",)"
                                R"("text":"hi"}]}]})");
    const ordered_json openai = OpenAIClient::chat_request("m-2", 32, "Be brief.", "hello");
    EXPECT_EQ(openai.dump(), R"({"model":"m-2","max_tokens":32,"messages":[{"role":"system",)"
                             R"("content":"Be brief."},{"role":"user","content":"hello"}]})");
}

// A missing, empty or non-array content gives no text. A first block that exists but holds no
// string text is a failure naming its type, or 'unknown' when the block has no type or is not an
// object. Only the first block is read, and its spaces are kept.
TEST(VendorReplies, AnthropicTextIsTheFirstBlocksOrNone) {
    const auto reply = [](const char* text) { return ordered_json::parse(text); };
    EXPECT_EQ(AnthropicClient::reply_text(reply(R"({"content": [{"type": "text", "text": " a "},
        {"type": "text", "text": "b"}]})")),
              " a ");
    for (const char* none : {R"({})", R"({"content": []})", R"({"content": "x"})"}) {
        EXPECT_EQ(AnthropicClient::reply_text(reply(none)), std::nullopt) << none;
    }
    const std::pair<const char*, const char*> refused[] = {
        {R"({"content": [{"type": "tool_use", "id": "t1"}]})",
         "Anthropic reply's first content block holds no text (type 'tool_use')."},
        {R"({"content": [{"text": 5}]})",
         "Anthropic reply's first content block holds no text (type 'unknown')."},
        {R"({"content": ["text"]})",
         "Anthropic reply's first content block holds no text (type 'unknown')."},
    };
    for (const auto& [body, message] : refused) {
        EXPECT_EQ(failure_of([&] { AnthropicClient::reply_text(reply(body)); }), message) << body;
    }
}

// Only the first choice is read, untrimmed. A null content, an empty choices array and a choice
// that is not an object all fail, and the finish reason is quoted when the reply gives one.
TEST(VendorReplies, OpenAITextIsTheFirstChoicesContent) {
    const auto reply = [](const char* text) { return ordered_json::parse(text); };
    EXPECT_EQ(OpenAIClient::reply_text(reply(R"({"choices": [{"message": {"content": " x\n"}},
        {"message": {"content": "y"}}]})")),
              " x\n");
    const std::pair<const char*, const char*> refused[] = {
        {R"({"choices": [{"message": {"content": null}, "finish_reason": "content_filter"}]})",
         "OpenAI reply carries no message content (finish reason 'content_filter')."},
        {R"({"choices": [{"message": {"content": null}}]})",
         "OpenAI reply carries no message content."},
        {R"({"choices": []})", "OpenAI reply carries no message content."},
        {R"({"choices": ["x"]})", "OpenAI reply carries no message content."},
    };
    for (const auto& [body, message] : refused) {
        EXPECT_EQ(failure_of([&] { OpenAIClient::reply_text(reply(body)); }), message) << body;
    }
}

} // namespace
} // namespace feltwise
