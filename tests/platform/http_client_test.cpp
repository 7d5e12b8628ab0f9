#include "platform/http_client.hpp"

#include "platform/errors.hpp"
#include "tests/support/fake_http_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace feltwise::http {
namespace {

using feltwise::testing::closed_port;
using feltwise::testing::FakeHttpServer;
using feltwise::testing::FakeReply;
using feltwise::testing::RawHttpServer;

std::string header_of(const Response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) {
            return value;
        }
    }
    return "<absent>";
}

TEST(HttpClient, PostSendsMethodPathHeadersAndBodyAndReadsTheAnswer) {
    FakeHttpServer server;
    FakeReply reply;
    reply.status = 201;
    reply.body = "{\"id\": 7}";
    reply.content_type = "application/json";
    reply.headers = {{"X-Answer", "yes"}};
    server.set_reply(reply);

    Request request;
    request.url = server.url("/v1/things?x=1");
    request.headers = {{"Content-Type", "application/json"}, {"X-Api-Key", "k-123"}};
    request.body = "{\"a\": 1}";
    const Response response = perform(request);

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.reason, "Created");
    EXPECT_EQ(response.body, "{\"id\": 7}");
    EXPECT_EQ(header_of(response, "X-Answer"), "yes");
    EXPECT_EQ(header_of(response, "Content-Type"), "application/json");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/things");
    EXPECT_EQ(requests[0].body, "{\"a\": 1}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("X-Api-Key"), "k-123");
    EXPECT_EQ(requests[0].header_count("Content-Type"), 1U);
    EXPECT_EQ(requests[0].header("Expect"), "");
}

TEST(HttpClient, OtherMethodsAreSentAsAsked) {
    FakeHttpServer server;
    for (const std::string method : {"GET", "PUT", "DELETE", "PATCH"}) {
        Request request;
        request.method = method;
        request.url = server.url("/m");
        request.body = method == "GET" ? "" : "payload";
        const Response response = perform(request);
        EXPECT_EQ(response.status, 200) << method;
        EXPECT_EQ(response.body, "ok") << method;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].body, "payload");
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[3].method, "PATCH");
}

TEST(HttpClient, ErrorStatusIsAnAnswerNotAnException) {
    FakeHttpServer server;
    const struct {
        int status;
        const char* reason;
    } cases[] = {{404, "Not Found"},
                 {500, "Internal Server Error"},
                 {503, "Service Unavailable"},
                 {401, "Unauthorized"}};
    for (const auto& c : cases) {
        FakeReply reply;
        reply.status = c.status;
        reply.body = "nope";
        server.set_reply(reply);
        Request request;
        request.url = server.url("/");
        const Response response = perform(request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.reason, c.reason);
        EXPECT_EQ(response.body, "nope");
    }
}

TEST(HttpClient, ReasonPhraseComesFromTheStatusLine) {
    RawHttpServer server("HTTP/1.1 299 Quite Fine Indeed\r\nContent-Length: 2\r\nX-A: b\r\n"
                         "Connection: close\r\n\r\nhi");
    Request request;
    request.method = "GET";
    request.url = server.url("/");
    const Response response = perform(request);
    EXPECT_EQ(response.status, 299);
    EXPECT_EQ(response.reason, "Quite Fine Indeed");
    EXPECT_EQ(response.body, "hi");
    EXPECT_EQ(header_of(response, "X-A"), "b");
}

TEST(HttpClient, MissingReasonFallsBackToTheStandardPhrase) {
    RawHttpServer server("HTTP/1.1 404\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    Request request;
    request.method = "GET";
    request.url = server.url("/");
    const Response response = perform(request);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(standard_reason(200), "OK");
    EXPECT_EQ(standard_reason(429), "Too Many Requests");
    EXPECT_EQ(standard_reason(799), "");
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
    FakeHttpServer server;
    FakeReply moved;
    moved.status = 302;
    moved.body = "";
    moved.headers = {{"Location", server.url("/target")}};
    server.set_reply("/start", moved);
    FakeReply target;
    target.body = "arrived";
    server.set_reply("/target", target);

    Request request;
    request.method = "GET";
    request.url = server.url("/start");
    const Response kept = perform(request);
    EXPECT_EQ(kept.status, 302);
    EXPECT_EQ(kept.reason, "Found");
    EXPECT_EQ(server.requests().size(), 1U);

    request.follow_redirects = true;
    const Response followed = perform(request);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.reason, "OK");
    EXPECT_EQ(followed.body, "arrived");
    EXPECT_EQ(header_of(followed, "Location"), "<absent>");
    ASSERT_EQ(server.requests().size(), 3U);
    EXPECT_EQ(server.requests()[2].path, "/target");
}

// Transport failures throw a RuntimeError naming the failure and nothing of the request.
TEST(HttpClient, TransportFailuresThrowReadableErrorsWithoutSecrets) {
    FakeHttpServer slow;
    FakeReply never;
    never.delay = std::chrono::seconds(20);
    slow.set_reply(never);

    const struct {
        std::string url;
        std::string expected;
        long timeout_ms;
    } cases[] = {
        {"http://", "malformed URL", 2000},
        {"not a url at all", "", 2000},
        {"ftp://127.0.0.1/x", "malformed URL", 2000},
        {"file:///etc/passwd", "malformed URL", 2000},
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", "connection refused", 2000},
        {slow.url("/"), "timed out", 300},
    };
    for (const auto& c : cases) {
        Request request;
        request.url = c.url;
        request.timeout_ms = c.timeout_ms;
        request.connect_timeout_ms = c.timeout_ms;
        request.headers = {{"Authorization", "Bearer secret-token-xyz"}};
        request.body = "body-secret-abc";
        try {
            perform(request);
            ADD_FAILURE() << "no exception for " << c.url;
        } catch (const RuntimeError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("HTTP request failed: ", 0), 0U) << message;
            if (!c.expected.empty()) {
                EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            }
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
    }
}

TEST(HttpClient, RepliesPastTheCapAreRefusedWhateverTheirFraming) {
    // A sized reply larger than the cap, and a chunked one that never ends (bounded at 64 MB
    // on the server side, far past the cap).
    const std::string big(3u << 20, 'x');
    RawHttpServer sized("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                        "\r\n\r\n" + big);
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
    RawHttpServer endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk,
                          64u << 20);
    for (const std::string& url : {sized.url("/"), endless.url("/")}) {
        Request request;
        request.url = url;
        request.max_reply_bytes = 1u << 20;
        try {
            perform(request);
            ADD_FAILURE() << "no refusal for " << url;
        } catch (const ReplyTooLong& error) {
            EXPECT_STREQ(error.what(), "HTTP reply longer than 1048576 bytes; it was not read");
            EXPECT_EQ(error.limit(), 1u << 20);
        }
    }
    // Within the cap the same framing is read whole.
    Request request;
    request.url = sized.url("/");
    request.max_reply_bytes = 4u << 20;
    EXPECT_EQ(perform(request).body.size(), big.size());
}

TEST(HttpClient, StatusOnlyStopsAtTheHeadersAndCleansTheReasonPhrase) {
    // The body never ends and the phrase carries terminal control sequences.
    const std::string chunk = "1000\r\n" + std::string(0x1000, 'z') + "\r\n";
    RawHttpServer endless("HTTP/1.1 202 Fine\x1b[2J\rForged\r\nTransfer-Encoding: chunked\r\n\r\n",
                          chunk, 256u << 20);
    Request request;
    request.url = endless.url("/hook");
    request.status_only = true;
    request.timeout_ms = 5000;
    const Response response = perform(request);
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.reason, "Fine?[2J?Forged");
    EXPECT_TRUE(response.body.empty());
}

} // namespace
} // namespace feltwise::http
