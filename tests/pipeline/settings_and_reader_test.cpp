// The settings file, the choice of screenshot reader with its keys, and whole runs of the
// pipeline against the fake vendor server.
#include "Corvale/pipeline.hpp"
#include "platform/errors.hpp"
#include "tests/pipeline/pipeline_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace feltwise::pipeline {
namespace {

using feltwise::testing::FakeVendorServer;
using feltwise::testing::ScopedEnv;
using feltwise::testing::TempDir;
using test::VendorEnvironment;

class SettingsFile : public ::testing::Test {
  protected:
    ScopedEnv anthropic_{"ANTHROPIC_API_KEY", std::nullopt};
    ScopedEnv openai_{"OPENAI_API_KEY", std::nullopt};
    TempDir dir_;
    PipelineSettings load(const std::string& text) {
        return load_settings(dir_.write("settings.json", text));
    }
};

TEST_F(SettingsFile, MissingFileNamesItsAbsolutePath) {
    const std::filesystem::path absent = std::filesystem::path(dir_.path()) / "none.json";
    try {
        load_settings(absent);
        FAIL();
    } catch (const NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "Settings file not found: " + absent.string());
    }
}

TEST_F(SettingsFile, InvalidJsonAndAByteOrderMarkFail) {
    EXPECT_THROW(load("{\"vision\": "), JsonParseError);
    EXPECT_THROW(load("\xEF\xBB\xBF{\"vision\": {}}"), JsonParseError);
    EXPECT_THROW(load("[1, 2]"), InputError);
    EXPECT_THROW(load(R"({"vision": "local"})"), InputError);
    EXPECT_THROW(load(R"({"simulation": {"default_iterations": "many"}})"), InputError);
    EXPECT_THROW(load(R"({"simulation": {"opponents": "all"}})"), InputError);
    EXPECT_EQ(opponents_setting(load(R"({"simulation": {"opponents": "at_table"}})")), "at_table");
    EXPECT_EQ(opponents_setting(load(R"({"simulation": {}})")), "in_hand");
}

TEST_F(SettingsFile, AParseErrorDoesNotQuoteTheTextItRead) {
    try {
        load("{\"vision\": {\"api_key\": \"sk-ant-secret-123\n}}");
        FAIL();
    } catch (const JsonParseError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Invalid JSON in settings file " + dir_.path(), 0), 0U) << message;
        EXPECT_NE(message.find("parse error at line 2"), std::string::npos) << message;
        EXPECT_EQ(message.find("sk-ant"), std::string::npos) << message;
    }
}

TEST_F(SettingsFile, HostileJsonIsRefusedNamingTheFile) {
    const std::string deep =
        "{\"vision\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {R"({"server": {"port": 1e999}})", "number out of range: '1e999'"},
        {deep, "nesting deeper than 1000 levels"},
    };
    for (const auto& c : cases) {
        try {
            load(c.text);
            ADD_FAILURE() << c.reason;
        } catch (const JsonParseError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Invalid JSON in settings file " + dir_.path(), 0), 0U)
                << message;
            EXPECT_TRUE(message.ends_with(": " + c.reason)) << message;
        }
    }
}

TEST_F(SettingsFile, KeysAreFilledInFromTheEnvironment) {
    {
        ScopedEnv a("ANTHROPIC_API_KEY", "sk-ant-env");
        const auto s = load("{}");
        EXPECT_EQ(s["vision"]["api_key"], "sk-ant-env");
        EXPECT_EQ(s["ultrathink"]["api_key"], "sk-ant-env");
    }
    {
        ScopedEnv o("OPENAI_API_KEY", "sk-oai-env");
        const auto s = load(R"({"vision": {"provider": "OpenAI"}})");
        EXPECT_EQ(s["vision"]["api_key"], "sk-oai-env");
        // The advice provider defaults to claude; without ANTHROPIC_API_KEY it takes the vision
        // key.
        EXPECT_EQ(s["ultrathink"]["api_key"], "sk-oai-env");
    }
    {
        const auto s = load(R"({"vision": {"api_key": "file-key"}})");
        EXPECT_EQ(s["vision"]["api_key"], "file-key");
        EXPECT_EQ(s["ultrathink"]["api_key"], "file-key");
    }
    {
        ScopedEnv a("ANTHROPIC_API_KEY", "sk-ant-env");
        const auto s =
            load(R"({"vision": {"api_key": "file-key"}, "ultrathink": {"api_key": ""}})");
        EXPECT_EQ(s["ultrathink"]["api_key"], "sk-ant-env");
    }
    {
        const auto s = load("{}");
        EXPECT_EQ(s["vision"]["api_key"], "");
        EXPECT_EQ(s["ultrathink"]["api_key"], "");
        EXPECT_TRUE(s["vision"].is_object());
    }
}

const char* const READING =
    R"({"players": 5, "street": "preflop", "hero": "Ah Kh", "board": "Qh Jh 2c", "pot": 3.5,
        "hero_stack": 40, "hero_action": "Check", "position": "co", "hand_id": null})";

class VisionRun : public ::testing::Test {
  protected:
    FakeVendorServer server_;
    VendorEnvironment env_{server_};
    TempDir dir_;
    std::string image_ = test::write_png(dir_.path());

    static PipelineSettings settings(const std::string& text) { return ordered_json::parse(text); }
    ordered_json run(const PipelineSettings& s, const std::optional<std::string>& model,
                     PipelineOptions options = {}) {
        options.iterations = options.iterations.value_or(200);
        options.seed = 1;
        return pipeline(image_, s, options, model);
    }
    std::string last_path() const {
        const auto requests = server_.requests();
        return requests.empty() ? "" : requests.back().path;
    }
};

TEST_F(VisionRun, ModelOverrideChoosesTheVendor) {
    server_.reply_text(READING);
    const PipelineSettings s = settings(
        R"({"vision": {"provider": "claude", "model": "claude-sonnet-4-6", "api_key": "ant-key",
                       "openai_api_key": "oai-key"}})");
    struct Case {
        std::optional<std::string> model;
        std::string path, sent_model, auth_header, auth;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "/v1/messages", "claude-sonnet-4-6", "x-api-key", "ant-key"},
        {"", "/v1/messages", "claude-sonnet-4-6", "x-api-key", "ant-key"},
        {"gpt-4o", "/v1/chat/completions", "gpt-4o", "authorization", "Bearer oai-key"},
        {"claude-opus-4-6", "/v1/messages", "claude-opus-4-6", "x-api-key", "ant-key"},
        {"o3-mini", "/v1/messages", "o3-mini", "x-api-key", "ant-key"},
    };
    for (const auto& c : cases) {
        const ordered_json envelope = run(s, c.model);
        ASSERT_EQ(envelope["status"], "OK") << envelope.dump();
        const auto request = server_.requests().back();
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(ordered_json::parse(request.body)["model"], c.sent_model);
        EXPECT_EQ(request.header(c.auth_header), c.auth);
    }
    // The reading after the merge: street corrected by the board, action and position normalised.
    const ordered_json envelope = run(s, std::nullopt);
    EXPECT_EQ(envelope["input"].dump(),
              R"({"variant":"texas_holdem","players":5,"street":"flop","hero":["Ah","Kh"],)"
              R"("board":["Qh","Jh","2c"],"pot":3.5,"hero_stack":40.0,"hero_action":"check",)"
              R"("position":"CO","players_at_table":5,"players_in_hand":null,)"
              R"("players_counted":"at_table"})");
    EXPECT_EQ(envelope["result"][0]["iterations"], 200);
    EXPECT_FALSE(envelope.contains("analysis"));
}

TEST_F(VisionRun, ProviderIsComparedInLowerCase) {
    server_.reply_text(READING);
    const ordered_json envelope =
        run(settings(R"({"vision": {"provider": "OpenAI", "model": "gpt-4o",
                                    "openai_api_key": "oai-key"}})"),
            std::nullopt);
    EXPECT_EQ(envelope["status"], "OK") << envelope.dump();
    EXPECT_EQ(last_path(), "/v1/chat/completions");
}

TEST_F(VisionRun, KeysComeFromTheEnvironmentWhenTheSettingsHaveNone) {
    server_.reply_text(READING);
    ScopedEnv a("ANTHROPIC_API_KEY", "ant-env");
    ScopedEnv o("OPENAI_API_KEY", "oai-env");
    const PipelineSettings s = settings(R"({"vision": {"provider": "claude", "model": "x"}})");
    EXPECT_EQ(run(s, std::nullopt)["status"], "OK");
    EXPECT_EQ(server_.requests().back().header("x-api-key"), "ant-env");
    EXPECT_EQ(run(s, "gpt-4o")["status"], "OK");
    EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer oai-env");
}

TEST_F(VisionRun, AnOpenAIKeyIsNeverSentToAnthropic) {
    // With the local provider, the load-time fill-in gives the vision key OPENAI_API_KEY.
    server_.reply_text(READING);
    ScopedEnv o("OPENAI_API_KEY", "oai-env");
    const TempDir dir;
    const PipelineSettings s = load_settings(
        dir.write("settings.json", R"({"vision": {"provider": "local", "model": "local"}})"));
    ASSERT_EQ(s["vision"]["api_key"], "oai-env");
    const ordered_json envelope = run(s, "claude-opus-4-6");
    EXPECT_EQ(envelope["error_description"],
              "Vision API key not set in settings.json and ANTHROPIC_API_KEY env var not found.");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(VisionRun, FailuresBeforeAndOfTheReader) {
    struct Case {
        std::string settings;
        std::optional<std::string> model;
        std::string description;
    };
    const std::vector<Case> cases = {
        {R"({"vision": {"provider": "claude"}})", std::nullopt, "'model'"},
        {R"({"vision": {"provider": "claude", "model": "claude-sonnet-4-6"}})", std::nullopt,
         "Vision API key not set in settings.json and ANTHROPIC_API_KEY env var not found."},
        {R"({"vision": {"provider": "claude", "model": "m", "api_key": "k"}})", "gpt-4o",
         "Vision API key not set in settings.json and OPENAI_API_KEY env var not found."},
        {R"({"vision": {"provider": "gemini", "model": "m", "api_key": "k"}})", std::nullopt,
         "Unknown vision provider: 'gemini'. Use 'claude', 'openai', or 'local'."},
    };
    for (const auto& c : cases) {
        const ordered_json envelope = run(settings(c.settings), c.model);
        EXPECT_EQ(envelope["status"], "ERROR");
        EXPECT_EQ(envelope["error_code"], "IMAGE_ANALYSIS_FAILED");
        EXPECT_EQ(envelope["error_description"], c.description);
    }
    EXPECT_TRUE(server_.requests().empty());

    const ordered_json missing = pipeline(dir_.path() + "/absent.png", settings("{}"), {}, "local");
    EXPECT_EQ(missing.dump(), R"({"status":"ERROR","error_code":"IMAGE_ANALYSIS_FAILED",)"
                              R"("error_description":"Image not found: )" +
                                  dir_.path() + R"(/absent.png"})");
}

TEST_F(VisionRun, ReaderRepliesThatEndInErrors) {
    const PipelineSettings s =
        settings(R"({"vision": {"provider": "claude", "model": "m", "api_key": "secret-k"}})");
    server_.reply_text(R"([{"players": 6}])");
    ordered_json envelope = run(s, std::nullopt);
    EXPECT_EQ(envelope["error_code"], "IMAGE_ANALYSIS_FAILED");
    EXPECT_EQ(envelope["error_description"],
              R"(The screenshot reader returned array instead of a JSON object: [{"players": 6}])");

    server_.reply_error(401, "authentication_error", "invalid x-api-key");
    envelope = run(s, std::nullopt);
    EXPECT_EQ(envelope["error_code"], "IMAGE_ANALYSIS_FAILED");
    EXPECT_NE(envelope["error_description"].get<std::string>().find("401"), std::string::npos);
    EXPECT_EQ(envelope.dump().find("secret-k"), std::string::npos);

    server_.reply_text(R"({"players": 6, "street": "flop", "hero": "As Kd", "board": "Qs Jh 2c",
                           "pot": "$1.50"})");
    envelope = run(s, std::nullopt);
    EXPECT_EQ(envelope["error_code"], "INVALID_POT");
    EXPECT_EQ(envelope["error_description"], "Field 'pot' must be a number.");

    server_.reply_text(R"({"players": 6, "street": "flop", "hero": "As Kd", "board": "Qs Jh"})");
    envelope = run(s, std::nullopt);
    EXPECT_EQ(envelope["error_code"], "INVALID_BOARD_COUNT");
    EXPECT_EQ(envelope["error_description"], "Street 'flop' expects 3 board cards, got 2.");
}

TEST_F(VisionRun, IterationsComeFromTheSettingsWhenNotGiven) {
    server_.reply_text(READING);
    const PipelineSettings s = settings(
        R"({"vision": {"model": "m", "api_key": "k"}, "simulation": {"default_iterations": 321}})");
    PipelineOptions o;
    o.seed = 2;
    EXPECT_EQ(pipeline(image_, s, o)["result"][0]["iterations"], 321);
    o.iterations = 50;
    EXPECT_EQ(pipeline(image_, s, o)["result"][0]["iterations"], 100);
}

} // namespace
} // namespace feltwise::pipeline
