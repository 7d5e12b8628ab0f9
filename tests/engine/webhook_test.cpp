#include "Learning/result_envelope.hpp"
#include "platform/json_writer.hpp"
#include "platform/webhook.hpp"
#include "tests/engine/learning_cli_helpers.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace feltwise::engine {
namespace {

using feltwise::testing::closed_port;
using feltwise::testing::FakeHttpServer;
using feltwise::testing::FakeReply;
using feltwise::testing::run_process;
using testing::after_prompt;
using testing::cli_program;
using testing::PHRASE_LINE;
using testing::PROMPT;
using testing::run_library;

constexpr std::chrono::milliseconds SHORT_TIMEOUT{400};

TEST(Webhook, PostsTheEnvelopeAsOneLineJsonAndReportsTheStatusLine) {
    FakeHttpServer server;
    const ordered_json envelope = make_error_envelope("Invalid card: \xC5\xBDx");
    const WebhookResult result = send_webhook(server.url("/hook/7?k=v"), envelope);
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(result.text, "200 OK");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/hook/7");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header_count("Content-Type"), 1U);
    EXPECT_EQ(requests[0].body, "{\"status\": \"ERROR\", \"error_code\": \"INVALID_CARD\", "
                                "\"error_description\": \"Invalid card: \xC5\xBDx\"}");
}

TEST(Webhook, SuccessStatusesOtherThan200AreDeliveries) {
    FakeHttpServer server;
    for (const auto& [status, line] :
         {std::pair{201, "201 Created"}, {202, "202 Accepted"}, {204, "204 No Content"}}) {
        FakeReply reply;
        reply.status = status;
        reply.body = "";
        server.set_reply(reply);
        const WebhookResult result = send_webhook(server.url("/"), make_block_envelope());
        EXPECT_TRUE(result.sent) << status;
        EXPECT_EQ(result.text, line);
    }
}

TEST(Webhook, ErrorStatusesAndRedirectsAreFailuresNamingCodeAndReason) {
    FakeHttpServer server;
    FakeReply target;
    server.set_reply("/elsewhere", target);
    const struct {
        int status;
        std::string text;
    } cases[] = {
        {400, "Webhook answered with an error status: HTTP 400 Bad Request"},
        {404, "Webhook answered with an error status: HTTP 404 Not Found"},
        {500, "Webhook answered with an error status: HTTP 500 Internal Server Error"},
        {503, "Webhook answered with an error status: HTTP 503 Service Unavailable"},
        {302, "Webhook answered with a redirect, which is not followed: HTTP 302 Found"},
        {307, "Webhook answered with a redirect, which is not followed: HTTP 307 Temporary "
              "Redirect"},
    };
    std::size_t sent_requests = 0;
    for (const auto& c : cases) {
        FakeReply reply;
        reply.status = c.status;
        reply.headers = {{"Location", server.url("/elsewhere")}};
        server.set_reply("/hook", reply);
        const WebhookResult result = send_webhook(server.url("/hook"), make_block_envelope());
        EXPECT_FALSE(result.sent) << c.status;
        EXPECT_EQ(result.text, c.text);
        ++sent_requests;
        // A redirect is not followed: only the one request reached the server.
        EXPECT_EQ(server.requests().size(), sent_requests);
    }
}

TEST(Webhook, TransportFailuresComeBackAsTextsNeverAsExceptions) {
    FakeHttpServer silent;
    FakeReply never;
    never.delay = std::chrono::seconds(30);
    silent.set_reply(never);
    const struct {
        std::string url;
        std::string sought;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/hook", "connection refused"},
        {silent.url("/slow"), "timed out"},
        {"http://", "malformed URL"},
        {"", "malformed URL"},
        {"ftp://127.0.0.1/hook", "malformed URL"},
        {"no scheme at all", ""},
    };
    for (const auto& c : cases) {
        const WebhookResult result =
            send_webhook(c.url, make_ok_envelope(SimulationResult{}), SHORT_TIMEOUT);
        EXPECT_FALSE(result.sent) << c.url;
        EXPECT_FALSE(result.text.empty()) << c.url;
        EXPECT_NE(result.text.find(c.sought), std::string::npos) << result.text;
    }
    // The silent server did receive the request it never answered.
    EXPECT_EQ(silent.requests().size(), 1U);
}

const std::vector<std::string> SAMPLE = {"--players", "2",     "--street",     "river",
                                         "--hero",    "Ah Kh", "--board",      "Qh Jh Th 2c 3d",
                                         "--seed",    "3",     "--iterations", "100"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(WebhookRun, TextModeReportsTheDeliveryAndTheServerGetsTheOkEnvelope) {
    FakeHttpServer server;
    const auto run = run_process(
        cli_program(), with(SAMPLE, {"--send-webhook", "--webhook-url", server.url("/r")}),
        PHRASE_LINE);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, PROMPT + "Status: OK\nPlayers: 2\nStreet: river\nHero: Ah Kh\n"
                                "Board: Qh Jh Th 2c 3d\nIterations: 100\nWin%: 100.0\nTie%: 0.0\n"
                                "Loss%: 0.0\nEquity%: 100.0\nMethod: exact\nOutcomes: 990\n"
                                "Std error%: 0.0\nWebhook sent: True\n"
                                "Webhook response: 200 OK\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body,
              "{\"status\": \"OK\", \"result\": [{\"iterations\": 100, \"win_pct\": 100.0, "
              "\"tie_pct\": 0.0, \"loss_pct\": 0.0, \"equity_pct\": 100.0, \"method\": \"exact\", "
              "\"outcomes\": 990, \"std_error_pct\": 0.0}]}");
}

TEST(WebhookRun, JsonModeSendsTheSameEnvelopeItPrintsAndSaysNothingAboutTheWebhook) {
    FakeHttpServer server;
    const auto run = run_process(cli_program(),
                                 with(SAMPLE, {"--json", "--include-input", "--send-webhook",
                                               "--webhook-url", server.url("/r")}),
                                 PHRASE_LINE);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const ordered_json sent = ordered_json::parse(requests[0].body);
    EXPECT_EQ(run.out, PROMPT + dump_pretty(sent) + "\n");
    EXPECT_EQ(requests[0].body, dump_line(sent));
    EXPECT_TRUE(sent.contains("input"));
    EXPECT_EQ(run.out.find("Webhook"), std::string::npos);
}

TEST(WebhookRun, FailedDeliveriesShowOnlyInTheTextLinesAndExitZero) {
    FakeHttpServer failing;
    FakeReply error;
    error.status = 500;
    failing.set_reply(error);
    const struct {
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {{"--send-webhook"},
         "Webhook sent: False\nWebhook error: Webhook URL not provided. Use --webhook-url when "
         "using --send-webhook.\n"},
        {{"--send-webhook", "--webhook-url", ""},
         "Webhook sent: False\nWebhook error: Webhook URL not provided. Use --webhook-url when "
         "using --send-webhook.\n"},
        {{"--send-webhook", "--webhook-url", failing.url("/")},
         "Webhook sent: False\nWebhook response: Webhook answered with an error status: HTTP 500 "
         "Internal Server Error\n"},
        {{"--send-webhook", "--webhook-url", "http://127.0.0.1:" + std::to_string(closed_port())},
         "Webhook sent: False\nWebhook response: HTTP request failed: connection refused"},
        // Without --send-webhook the URL does nothing.
        {{"--webhook-url", failing.url("/unused")}, "Equity%: 100.0\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_process(cli_program(), with(SAMPLE, c.args), PHRASE_LINE);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // The result's last lines: the river heads-up is counted exactly.
        const std::string last = "Equity%: 100.0\nMethod: exact\nOutcomes: 990\nStd error%: 0.0\n";
        const std::size_t at = run.out.find(last);
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string after = run.out.substr(at + last.size());
        if (c.tail.rfind("Equity%", 0) == 0) {
            EXPECT_EQ(after, "");
        } else {
            EXPECT_EQ(after.rfind(c.tail, 0), 0U) << after;
        }
    }
    // Only the run that named the failing server reached it.
    ASSERT_EQ(failing.requests().size(), 1U);
    EXPECT_EQ(failing.requests()[0].path, "/");
}

TEST(WebhookRun, ServerThatNeverAnswersTimesOutWithinTheInjectedBound) {
    FakeHttpServer silent;
    FakeReply never;
    never.delay = std::chrono::seconds(30);
    silent.set_reply(never);
    const auto run = run_library(with(SAMPLE, {"--send-webhook", "--webhook-url", silent.url()}),
                                 PHRASE_LINE, SHORT_TIMEOUT);
    EXPECT_EQ(run.exit_code, 0);
    const std::string out = after_prompt(run.out);
    EXPECT_NE(out.find("Webhook sent: False\nWebhook response: HTTP request failed: timed out"),
              std::string::npos)
        << out;
    EXPECT_EQ(silent.requests().size(), 1U);
}

} // namespace
} // namespace feltwise::engine
