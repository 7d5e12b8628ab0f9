// The advice prompt and the advice requests against the fake vendor server.
#include "Corvale/pipeline.hpp"
#include "Corvale/strategy.hpp"
#include "tests/pipeline/pipeline_helpers.hpp"
#include "tests/support/failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace feltwise::pipeline {
namespace {

using feltwise::testing::FakeVendorServer;
using feltwise::testing::ScopedEnv;
using feltwise::testing::TempDir;

engine::SimulationResult equity() {
    engine::SimulationResult r;
    r.iterations = 15000;
    r.win_pct = 45.37;
    r.tie_pct = 0.0;
    r.loss_pct = 54.63;
    r.equity_pct = 100.0;
    return r;
}

ordered_json hand(const std::string& text) {
    return ordered_json::parse(text);
}

TEST(StrategyPrompt, HasTheLinesInOrder) {
    const std::string prompt = build_strategy_prompt(
        hand(R"({"players": 6, "street": "flop", "hero": "As kd", "board": "Qs Jh 2c",
                 "pot": 12.5, "hero_stack": 0.0, "hero_action": "call", "position": "SB/BB",
                 "variant": "texas_holdem"})"),
        equity());
    EXPECT_EQ(prompt, "Analyze this poker hand and provide strategic advice.\n"
                      "\n"
                      "## Hand Data\n"
                      "- Hero cards: As kd\n"
                      "- Board: Qs Jh 2c\n"
                      "- Street: flop\n"
                      "- Players: 6\n"
                      "- Position: SB/BB\n"
                      "- Pot: 12.5\n"
                      "- Hero stack: 0.0\n"
                      "- Hero action: call\n"
                      "- Variant: texas_holdem\n"
                      "\n"
                      "## Equity Simulation Results\n"
                      "- Win%: 45.37\n"
                      "- Tie%: 0.0\n"
                      "- Loss%: 54.63\n"
                      "- Equity%: 100.0\n"
                      "- Iterations: 15000\n"
                      "\n"
                      "Provide concise strategic advice: evaluate equity vs pot odds, consider "
                      "position and stack depth, and recommend an action with reasoning.");
}

TEST(StrategyPrompt, AbsentValuesHaveTheirStandIns) {
    const std::string prompt =
        build_strategy_prompt(hand(R"({"players": 2, "street": "preflop", "board": "", "pot": null,
                 "hero_stack": null, "hero_action": "", "position": ""})"),
                              equity());
    for (const char* line : {"\n- Hero cards: ?\n", "\n- Board: -\n", "\n- Position: unknown\n",
                             "\n- Pot: unknown\n", "\n- Hero stack: unknown\n",
                             "\n- Hero action: pending\n", "\n- Variant: texas_holdem\n"}) {
        EXPECT_NE(prompt.find(line), std::string::npos) << line;
    }
    const std::string bare = build_strategy_prompt(ordered_json::object(), equity());
    EXPECT_NE(bare.find("\n- Street: ?\n- Players: ?\n"), std::string::npos);
    EXPECT_NE(bare.find("\n- Board: -\n"), std::string::npos);
}

class Advice : public ::testing::Test {
  protected:
    FakeVendorServer server_;
    test::VendorEnvironment env_{server_};
    const ordered_json hand_ = hand(R"({"players": 3, "street": "turn", "hero": "Ah Ad",
        "board": "2c 3d 4h 5s", "pot": 0.0, "hero_stack": null, "hero_action": null,
        "position": null, "variant": "texas_holdem"})");
    static ordered_json settings(const std::string& advice) {
        return ordered_json::parse(R"({"vision": {}, "ultrathink": )" + advice + "}");
    }
};

// The fixed system instruction, as each advice request must carry it.
const std::string SYSTEM_TEXT =
    "You are an expert poker strategy advisor. Analyze the hand data and equity simulation "
    "results provided. Consider pot odds, implied odds, position, stack depth, and opponent "
    "tendencies. Provide a clear, actionable recommendation with concise reasoning. Focus on "
    "EV-optimal play.";

// What the prompt must say of the fixture's hand (turn, no stack, action or position, a pot of
// 0.0) and of equity().
void expect_prompt_of_the_hand(const std::string& prompt) {
    EXPECT_EQ(prompt.rfind("Analyze this poker hand and provide strategic advice.\n", 0), 0U);
    for (const char* said : {"\n- Hero cards: Ah Ad\n- Board: 2c 3d 4h 5s\n- Street: turn\n",
                             "\n- Players: 3\n- Position: unknown\n- Pot: 0.0\n",
                             "\n- Hero stack: unknown\n- Hero action: pending\n",
                             "\n- Win%: 45.37\n", "\n- Equity%: 100.0\n- Iterations: 15000\n"}) {
        EXPECT_NE(prompt.find(said), std::string::npos) << said << "\nin\n" << prompt;
    }
    EXPECT_EQ(prompt.back(), '.');
}

// One advice request per vendor: where it goes, the key header, and the body with "PROMPT" and
// "SYSTEM" standing for the prompt and the system instruction.
struct AdviceRequest {
    const char* section;
    const char* path;
    const char* key_header;
    const char* key_value;
    const char* body;
};

const AdviceRequest ADVICE_REQUESTS[] = {
    {R"({"provider": "Claude", "api_key": "ant-k", "model": "m1"})", "/v1/messages", "x-api-key",
     "ant-k",
     R"({"model": "m1", "max_tokens": 1024, "system": "SYSTEM",
         "messages": [{"role": "user", "content": "PROMPT"}]})"},
    {R"({"provider": "openai", "api_key": "oai-k"})", "/v1/chat/completions", "authorization",
     "Bearer oai-k",
     R"({"model": "claude-sonnet-4-6", "max_tokens": 1024,
         "messages": [{"role": "system", "content": "SYSTEM"},
                      {"role": "user", "content": "PROMPT"}]})"},
};

TEST_F(Advice, EachVendorGetsItsRequestWithThePromptOfTheHand) {
    for (const auto& vendor : ADVICE_REQUESTS) {
        SCOPED_TRACE(vendor.path);
        const std::size_t before = server_.requests().size();
        server_.reply_text("  Bet half pot.\n");
        EXPECT_EQ(ultrathink(hand_, equity(), settings(vendor.section)), "Bet half pot.");
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.path, vendor.path);
        EXPECT_EQ(request.header(vendor.key_header), vendor.key_value);
        ordered_json body = ordered_json::parse(request.body);
        ASSERT_TRUE(body["messages"].is_array());
        ordered_json& user = body["messages"].back();
        expect_prompt_of_the_hand(user.value("content", ""));
        user["content"] = "PROMPT";
        ordered_json& system =
            body.contains("system") ? body["system"] : body["messages"][0]["content"];
        EXPECT_EQ(system, SYSTEM_TEXT);
        system = "SYSTEM";
        // Members and messages in their order, nothing more.
        EXPECT_EQ(body, ordered_json::parse(vendor.body));
    }
}

TEST_F(Advice, SkippedWithoutAKeyOrForAnUnknownProvider) {
    EXPECT_EQ(ultrathink(hand_, equity(), ordered_json::parse(R"({"vision": {}})")),
              "[Ultrathink skipped: no API key configured]");
    EXPECT_EQ(ultrathink(hand_, equity(), settings(R"({"provider": "Gemini", "api_key": "k"})")),
              "[Ultrathink skipped: unknown provider 'gemini']");
    EXPECT_EQ(ultrathink(hand_, equity(), settings(R"({"provider": "gemini"})")),
              "[Ultrathink skipped: no API key configured]");
    {
        // The OpenAI key of the environment is not sent to Anthropic.
        ScopedEnv o("OPENAI_API_KEY", "oai-env");
        EXPECT_EQ(ultrathink(hand_, equity(), settings(R"({"api_key": "oai-env"})")),
                  "[Ultrathink skipped: no API key configured]");
    }
    EXPECT_TRUE(server_.requests().empty());
    server_.reply_without_content();
    EXPECT_EQ(ultrathink(hand_, equity(), settings(R"({"api_key": "k"})")), "");
}

TEST_F(Advice, ARefusedReplySaysWhy) {
    server_.reply_without_content();
    EXPECT_EQ(feltwise::testing::failure_of([&] {
                  ultrathink(hand_, equity(),
                             settings(R"({"provider": "openai", "api_key": "k"})"));
              }),
              "OpenAI reply carries no message content (finish reason 'content_filter').");
    server_.reply_raw(200, R"({"content": [{"type": "tool_use", "id": "t1"}]})");
    EXPECT_EQ(feltwise::testing::failure_of(
                  [&] { ultrathink(hand_, equity(), settings(R"({"api_key": "k"})")); }),
              "Anthropic reply's first content block holds no text (type 'tool_use').");
}

TEST_F(Advice, PipelineKeepsTheResultWhenTheAdviceFails) {
    const TempDir dir;
    const std::string image = test::write_png(dir.path());
    PipelineOptions o;
    o.players = 4;
    o.street = "preflop";
    o.hero = "Ah Ad";
    o.iterations = 100;
    o.seed = 3;
    o.ultrathink = true;
    // The reading comes from the Anthropic fake, the advice goes to a second (OpenAI) fake.
    FakeVendorServer advice_server;
    ScopedEnv openai_base("OPENAI_BASE_URL", advice_server.openai_base_url());
    server_.reply_text(R"({"players": 9, "street": "flop", "hero": "Kc Kd", "board": null})");
    ordered_json s = ordered_json::parse(
        R"({"vision": {"provider": "claude", "model": "m", "api_key": "vision-k"},
            "ultrathink": {"provider": "openai", "api_key": "advice-k", "model": "adv"}})");

    advice_server.reply_error(429, "insufficient_quota", "You exceeded your quota");
    ordered_json envelope = pipeline(image, s, o);
    ASSERT_EQ(envelope["status"], "OK") << envelope.dump();
    const std::string analysis = envelope["analysis"].get<std::string>();
    EXPECT_EQ(analysis.rfind("[Ultrathink error: ", 0), 0U) << analysis;
    EXPECT_EQ(analysis.back(), ']');
    EXPECT_EQ(analysis.find("advice-k"), std::string::npos);
    EXPECT_EQ(envelope["result"][0]["iterations"], 100);
    // The overrides replaced the reading; the advice saw the corrected hand.
    EXPECT_EQ(envelope["input"]["players"], 4);
    EXPECT_EQ(envelope["input"]["hero"], ordered_json::array({"Ah", "Ad"}));
    const auto asked = advice_server.requests();
    ASSERT_EQ(asked.size(), 1U);
    const std::string prompt =
        ordered_json::parse(asked[0].body)["messages"][1]["content"].get<std::string>();
    EXPECT_NE(prompt.find("- Hero cards: Ah Ad\n- Board: -\n- Street: preflop\n- Players: 4\n"),
              std::string::npos)
        << prompt;

    advice_server.reply_text("Shove.");
    envelope = pipeline(image, s, o);
    EXPECT_EQ(envelope["analysis"], "Shove.");
    const std::vector<std::string> keys = {"status", "result", "input", "analysis"};
    std::vector<std::string> seen;
    for (const auto& item : envelope.items()) {
        seen.push_back(item.key());
    }
    EXPECT_EQ(seen, keys);
}

} // namespace
} // namespace feltwise::pipeline
