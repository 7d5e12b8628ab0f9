// The poker_analyzer program, run as a process. Each test installs a copy of the program in a
// temporary project tree (bin/, Corvale/, Image2-Json/config.json) so that the program finds
// the test's config.json, and points both vendors at the fake vendor server.
#include "platform/json_writer.hpp"
#include "platform/project_root.hpp"
#include "tests/readers/image_files.hpp"
#include "tests/support/fake_vendor_server.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace feltwise::readers {
namespace {

namespace fs = std::filesystem;
using testing::FakeVendorServer;
using testing::ProcessResult;
using testing::TempDir;

// Each test builds a throwaway project tree in SetUp, writes its own config.json there, makes a
// small PNG when it needs one, and runs the copied program through run(). run() sends both vendors
// to the fake server and blanks both API key variables, so the only keys the program sees are the
// ones the test supplies. The tests then check the exit code, the exact stdout and stderr, and the
// requests the fake server logged. The two keys are distinct strings, so the tests can search any
// output for them to confirm a key never leaks.
constexpr const char* FILE_KEY = "sk-file-KEY-31337";
constexpr const char* ENV_KEY = "sk-env-KEY-80085";

class PokerAnalyzer : public ::testing::Test {
  protected:
    TempDir root;
    FakeVendorServer server;
    std::string program;
    std::string config_file;

    void SetUp() override {
        // config_file is built from the canonical path because the tests compare it verbatim with
        // the path the program prints in its messages.
        const fs::path base = fs::canonical(root.path());
        fs::create_directories(base / "bin");
        fs::create_directories(base / "Corvale");
        fs::create_directories(base / "Image2-Json");
        // The marker file at the top of the tree is what lets the copied program treat this tree
        // as its project root.
        root.write(PROJECT_ROOT_MARKER, "");
        program = (base / "bin" / "poker_analyzer").string();
        fs::copy_file(testing::program_path("poker_analyzer"), program);
        config_file = (base / "Image2-Json" / "config.json").string();
    }

    void write_config(const std::string& text) const {
        root.write("Image2-Json/config.json", text);
    }

    // Every call writes the same table.png and returns its path. The size only needs to make a
    // valid image.
    std::string screenshot(int width = 320, int height = 200) const {
        return root.write("table.png",
                          testing::encoded(testing::test_screenshot(width, height), ".png"));
    }

    ProcessResult run(const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env = {}) const {
        // The empty key entries stop keys from the test runner's own environment reaching the
        // program. The extra entries are appended after these, and the tests that pass
        // OPENAI_API_KEY or OPENAI_BASE_URL rely on the later entry winning.
        std::vector<std::string> env = {"ANTHROPIC_BASE_URL=" + server.anthropic_base_url(),
                                        "OPENAI_BASE_URL=" + server.openai_base_url(),
                                        "ANTHROPIC_API_KEY=", "OPENAI_API_KEY="};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return testing::run_process(program, args, std::nullopt, std::chrono::seconds(60), env);
    }
};

TEST_F(PokerAnalyzer, WithoutAnArgumentPrintsUsage) {
    const auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "Usage: poker_analyzer <image_path>\nExample: poker_analyzer screenshot.png\n");
    EXPECT_EQ(result.err, "");
}

// No config is written here, so the config error must be reported before the missing image is
// noticed.
TEST_F(PokerAnalyzer, MissingConfigIsReportedBeforeAMissingImage) {
    const auto result = run({root.path() + "/missing.png"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: Config file not found: " + config_file +
                              "\nPlease copy config.example.json to config.json and fill in your "
                              "API key.\n");
}

struct FailureCase {
    const char* name;
    std::string config;
    bool with_image;
    std::string expected_err; // exact, or a prefix when it ends with "..."
};

// Each case overwrites the config. Cases without an image pass a path that does not exist, which
// isolates the config checks from the image check.
TEST_F(PokerAnalyzer, FailuresGoToStandardErrorWithExitOne) {
    const std::string missing = root.path() + "/missing.png";
    const FailureCase cases[] = {
        {"missing image", R"({"provider": "claude", "api_key": "k"})", false,
         "Error: Image not found: " + missing + "\n"},
        {"invalid provider", R"({"provider": "local"})", true,
         "Error: Invalid provider 'local'. Must be 'claude' or 'openai'.\n"},
        {"no key", R"({"provider": "openai", "api_key": " "})", true,
         "Error: API key not set in config.json and OPENAI_API_KEY env var not found.\n"},
        {"malformed config", R"({"provider": "claude", )", true,
         "Error: Invalid JSON in config file " + config_file + ": parse error at line 1..."},
        {"config number out of range", R"({"provider": "claude", "api_key": "k", "x": 1e999})",
         true,
         "Error: Invalid JSON in config file " + config_file + ": number out of range: '1e999'\n"},
    };
    for (const auto& c : cases) {
        write_config(c.config);
        const auto result = run({c.with_image ? screenshot() : missing});
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        // The size check keeps a bare "..." from becoming an empty prefix that any output would
        // match.
        if (c.expected_err.size() > 3 && c.expected_err.ends_with("...")) {
            const auto prefix = c.expected_err.substr(0, c.expected_err.size() - 3);
            EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << c.name << ": " << result.err;
            // Requiring more than five characters after the prefix makes sure the parser's own
            // description is actually appended, whatever its exact wording.
            EXPECT_GT(result.err.size(), prefix.size() + 5) << c.name; // the parser's description
        } else {
            EXPECT_EQ(result.err, c.expected_err) << c.name;
        }
    }
    // None of these failures may reach the vendor, so the fake server must have logged no request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PokerAnalyzer, HostileRepliesAreRefusedInOurWords) {
    write_config(std::string(R"({"provider": "claude", "api_key": ")") + FILE_KEY + R"("})");
    const std::string image = screenshot();
    // This is 40000 nested arrays, far past the 1000-level limit named in the expected messages.
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    const struct {
        const char* name;
        std::function<void()> reply;
        std::string err;
    } cases[] = {
        {"deep reading", [&] { server.reply_text(deep); },
         "Error: Could not parse JSON response: nesting deeper than 1000 levels\n"},
        {"reading not an object", [&] { server.reply_text("[1, 2]"); },
         "Error: The screenshot reader returned array instead of a JSON object: [1, 2]\n"},
        {"null reading", [&] { server.reply_text("null"); },
         "Error: The screenshot reader returned null instead of a JSON object: null\n"},
        {"no content", [&] { server.reply_raw(200, R"({"content": []})"); },
         "Error: Anthropic reply holds no content.\n"},
        {"deep body", [&] { server.reply_raw(200, deep); },
         "Error: Anthropic API answered HTTP 200 with a body that is not JSON (nesting deeper "
         "than 1000 levels): " +
             std::string(200, '[') + "...\n"},
        {"control characters in the error",
         [&] { server.reply_error(400, "bad\x1b]0;pwned\x07", "line\rforged\x1b[2J"); },
         "Error: Anthropic API error: HTTP 400 Bad Request (bad ]0;pwned ): line forged [2J.\n"},
    };
    for (const auto& c : cases) {
        c.reply();
        const auto result = run({image});
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }
}

TEST_F(PokerAnalyzer, PrintsTheReadingAsIndentedJson) {
    // The provider is given as "Claude" in mixed case and is still accepted. No model is set, so
    // the request must name the default Claude model.
    write_config(std::string(R"({"provider": "Claude", "api_key": ")") + FILE_KEY + R"("})");
    // The reading comes wrapped in a json code fence. The output must keep the key order, the 1.0,
    // and the raw euro signs, and must append players_in_hand as null.
    server.reply_text("```json\n{\"players\": 6, \"street\": \"turn\", \"hero\": [\"As\", \"Kd\"], "
                      "\"pot\": 1.0, \"stakes\": \"\u20ac0.01/\u20ac0.02\", \"extra\": {}}\n```");
    // Arguments after the image path are ignored.
    const auto result = run({screenshot(), "ignored", "--also-ignored"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "{\n"
                          "  \"players\": 6,\n"
                          "  \"street\": \"turn\",\n"
                          "  \"hero\": [\n"
                          "    \"As\",\n"
                          "    \"Kd\"\n"
                          "  ],\n"
                          "  \"pot\": 1.0,\n"
                          "  \"stakes\": \"\u20ac0.01/\u20ac0.02\",\n"
                          "  \"extra\": {},\n"
                          "  \"players_in_hand\": null\n"
                          "}\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].path, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), FILE_KEY);
    EXPECT_EQ(ordered_json::parse(requests[0].body)["model"], "claude-sonnet-4-6");
    EXPECT_EQ(result.out.find(FILE_KEY), std::string::npos);
}

TEST_F(PokerAnalyzer, OpenAIWithEmptyModelAndTheKeyFromTheEnvironment) {
    // A key made only of spaces counts as unset, so the key comes from OPENAI_API_KEY. The empty
    // model falls back to gpt-4o.
    write_config(R"({"provider": "OPENAI", "api_key": "   ", "model": ""})");
    server.reply_text("{\"players\": 3}");
    const auto result = run({screenshot()}, {std::string("OPENAI_API_KEY=") + ENV_KEY});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "{\n  \"players\": 3,\n  \"players_in_hand\": null\n}\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + ENV_KEY);
    EXPECT_EQ(ordered_json::parse(requests[0].body)["model"], "gpt-4o");
}

TEST_F(PokerAnalyzer, UnparsableReplyAndVendorErrors) {
    write_config(std::string(R"({"provider": "claude", "api_key": ")") + FILE_KEY + R"("})");
    const std::string image = screenshot();

    // The fence is tagged "JSON" in capitals, and this reply must fail to parse, so only the
    // lowercase tag seen in the previous test is stripped.
    server.reply_text("```JSON\n{\"players\": 6}\n```");
    auto result = run({image});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error: Could not parse JSON response: ", 0), 0U) << result.err;

    // The vendor echoes the key back in its error. The program must print [redacted] in its place.
    server.reply_error(401, "authentication_error", std::string("invalid x-api-key ") + FILE_KEY);
    result = run({image});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("Error: Anthropic API error: HTTP 401 Unauthorized "
                               "(authentication_error): invalid x-api-key [redacted].",
                               0),
              0U)
        << result.err;

    server.reply_error(404, "not_found_error", "model: claude-sonnet-4-6");
    result = run({image});
    EXPECT_EQ(result.err.rfind("Error: Anthropic API error: HTTP 404 Not Found "
                               "(not_found_error): model: claude-sonnet-4-6.",
                               0),
              0U)
        << result.err;

    for (const auto& output : {result.out, result.err}) {
        EXPECT_EQ(output.find(FILE_KEY), std::string::npos);
    }
}

TEST_F(PokerAnalyzer, UnreachableServiceIsReportedWithTheAddress) {
    write_config(std::string(R"({"provider": "openai", "api_key": ")") + FILE_KEY + R"("})");
    // closed_port() supplies a port with nothing listening, so the connection fails and the error
    // must name the address tried.
    const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1";
    const auto result = run({screenshot()}, {"OPENAI_BASE_URL=" + closed});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("Error: OpenAI API could not be reached at " + closed, 0), 0U)
        << result.err;
    EXPECT_EQ(result.err.find(FILE_KEY), std::string::npos);
}

} // namespace
} // namespace feltwise::readers
