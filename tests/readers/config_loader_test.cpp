/*
 * Checks config_loader::load, which reads config.json into an ordered JSON object and checks the
 * provider. It fills api_key from the file or from that provider's environment variable, and fills
 * model from a per-provider default. It reports failures as InputError, NotFoundError or
 * RuntimeError with fixed messages. Each case writes its file into a TempDir and sets or clears
 * both key variables with ScopedEnv before the load.
 */
#include "Image2-Json/config_loader.hpp"

#include "platform/errors.hpp"
#include "platform/project_root.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace feltwise::readers {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// One row of the table: the file text, the two key variables for the load, and either the expected
// provider, key and model or the exact error text.
struct LoadCase {
    const char* name;
    std::string file;
    std::optional<std::string> anthropic_key; // environment; nullopt: unset
    std::optional<std::string> openai_key;
    // Expected on success.
    std::string provider;
    std::string api_key;
    std::string model;
    // Expected failure message (success when empty).
    std::string error;
};

// The cases fix these rules. Provider matches without case but is returned as written. A key that
// is absent, null or only whitespace falls back to ANTHROPIC_API_KEY for claude or OPENAI_API_KEY
// for openai, and an empty variable counts as unset. A non-blank key is kept byte for byte, spaces
// included. A null or empty model becomes gpt-4o or claude-sonnet-4-6. Any other provider is
// refused and shown lower-cased, and a missing one shows as ''.
TEST(ConfigLoader, FillsKeyAndModelOrFailsWithItsMessages) {
    const std::optional<std::string> NONE;
    const LoadCase cases[] = {
        {"provider in any case", R"({"provider": "OpenAI", "api_key": "sk-file"})", NONE, NONE,
         "OpenAI", "sk-file", "gpt-4o", ""},
        {"claude default model", R"({"provider": "claude", "api_key": "k1"})", NONE, NONE, "claude",
         "k1", "claude-sonnet-4-6", ""},
        {"blank key falls back to the environment",
         R"({"provider": "claude", "api_key": "   ", "model": "claude-opus-4"})", "env-anthropic",
         "env-openai", "claude", "env-anthropic", "claude-opus-4", ""},
        {"missing key, openai variable", R"({"provider": "openai"})", "env-anthropic", "env-openai",
         "openai", "env-openai", "gpt-4o", ""},
        {"null key and null model", R"({"provider": "CLAUDE", "api_key": null, "model": null})",
         "env-a", NONE, "CLAUDE", "env-a", "claude-sonnet-4-6", ""},
        {"empty model gets the default", R"({"provider": "openai", "api_key": "k", "model": ""})",
         NONE, NONE, "openai", "k", "gpt-4o", ""},
        {"key from the file passed exactly", R"({"provider": "claude", "api_key": " k 2 "})",
         "env-a", NONE, "claude", " k 2 ", "claude-sonnet-4-6", ""},
        {"local refused", R"({"provider": "local", "api_key": "k"})", NONE, NONE, "", "", "",
         "Invalid provider 'local'. Must be 'claude' or 'openai'."},
        {"refused provider shown lower-cased", R"({"provider": "Gemini"})", NONE, NONE, "", "", "",
         "Invalid provider 'gemini'. Must be 'claude' or 'openai'."},
        {"missing provider", R"({"api_key": "k"})", NONE, NONE, "", "", "",
         "Invalid provider ''. Must be 'claude' or 'openai'."},
        {"no key anywhere, claude", R"({"provider": "claude", "api_key": ""})", NONE, "env-o", "",
         "", "", "API key not set in config.json and ANTHROPIC_API_KEY env var not found."},
        {"empty variable counts as unset", R"({"provider": "openai", "api_key": "\t"})", "env-a",
         "", "", "", "", "API key not set in config.json and OPENAI_API_KEY env var not found."},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        const std::string path = dir.write("config.json", c.file);
        // Both variables are set up for every case, nullopt meaning unset, so the surrounding
        // environment cannot decide a case.
        const ScopedEnv anthropic("ANTHROPIC_API_KEY", c.anthropic_key);
        const ScopedEnv openai("OPENAI_API_KEY", c.openai_key);
        // Success cases catch the base Error so that an unexpected failure is reported with its
        // case name. Failure cases catch only InputError, so any other error type escapes and
        // fails the test.
        if (c.error.empty()) {
            try {
                const auto config = config_loader::load(path);
                EXPECT_EQ(config["provider"], c.provider) << c.name;
                EXPECT_EQ(config["api_key"], c.api_key) << c.name;
                EXPECT_EQ(config["model"], c.model) << c.name;
            } catch (const Error& error) {
                ADD_FAILURE() << c.name << ": " << error.what();
            }
        } else {
            try {
                config_loader::load(path);
                ADD_FAILURE() << c.name << ": loaded";
            } catch (const InputError& error) {
                EXPECT_EQ(error.what(), c.error) << c.name;
            }
        }
    }
}

// Members the loader does not use are kept in file order, and a missing model is appended last.
// dump() without indent prints compact JSON, so the comparison is exact.
TEST(ConfigLoader, KeepsFurtherMembersAndTheirOrder) {
    const TempDir dir;
    const std::string path = dir.write(
        "config.json", R"({"note": "mine", "provider": "claude", "api_key": "k", "extra": [1]})");
    EXPECT_EQ(config_loader::load(path).dump(),
              R"({"note":"mine","provider":"claude","api_key":"k","extra":[1],)"
              R"("model":"claude-sonnet-4-6"})");
}

// The path is built but never created, and the message must name it and point to the example file,
// word for word.
TEST(ConfigLoader, MissingFileNamesItAndTheExample) {
    const TempDir dir;
    const std::string path = dir.path() + "/config.json";
    try {
        config_loader::load(path);
        FAIL() << "loaded";
    } catch (const NotFoundError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Config file not found: " + path +
                      "\nPlease copy config.example.json to config.json and fill in your API "
                      "key.");
    }
}

// A trailing comma, an empty file and non-JSON text each give InputError with the "Invalid JSON in
// config file <path>: " prefix, followed by parser detail. A directory at the path gives
// RuntimeError instead. A valid JSON array, which is not an object, is still an InputError.
TEST(ConfigLoader, MalformedFileOrAFolderIsReportedAsTheConfigFile) {
    const TempDir dir;
    for (const std::string text : {"{\"provider\": \"claude\",}", "", "provider = claude"}) {
        const std::string path = dir.write("config.json", text);
        // A broken file is the user's input, named as such, not a vendor reply that failed.
        try {
            config_loader::load(path);
            ADD_FAILURE() << text;
        } catch (const InputError& error) {
            EXPECT_EQ(
                std::string(error.what()).rfind("Invalid JSON in config file " + path + ": ", 0),
                0U)
                << error.what();
        }
    }
    const std::string folder = dir.path() + "/folder.json";
    std::filesystem::create_directory(folder);
    EXPECT_THROW(config_loader::load(folder), RuntimeError);
    const std::string list = dir.write("config.json", "[\"claude\"]");
    EXPECT_THROW(config_loader::load(list), InputError);
}

TEST(ConfigLoader, FileLivesInTheAnalyzersFolder) {
    // The path is fixed relative to project_root, not to the working directory.
    EXPECT_EQ(config_loader::config_path(), project_root() / "Image2-Json" / "config.json");
}

// value("api_key", "?") gives "?" only when the member is absent, so the check shows the example
// has an api_key and that it is empty. Loading the example then takes the key from
// ANTHROPIC_API_KEY by the blank-key rule.
TEST(ConfigLoader, ExampleFileLoadsAndHoldsNoKey) {
    const auto example =
        std::filesystem::path(FELTWISE_SOURCE_DIR) / "Image2-Json" / "config.example.json";
    std::ifstream file(example);
    ASSERT_TRUE(file) << example;
    const auto parsed = nlohmann::ordered_json::parse(file);
    EXPECT_EQ(parsed.value("api_key", "?"), "");
    const ScopedEnv anthropic("ANTHROPIC_API_KEY", "env-key");
    const auto config = config_loader::load(example);
    EXPECT_EQ(config["provider"], "claude");
    EXPECT_EQ(config["api_key"], "env-key");
}

} // namespace
} // namespace feltwise::readers
