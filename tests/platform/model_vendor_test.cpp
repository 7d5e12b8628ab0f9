// The provider a model name selects and where each vendor's key is kept.
#include "platform/model_vendor.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace feltwise {
namespace {

using testing::ScopedEnv;

TEST(ProviderForModel, FollowsTheOrderAndTheCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"local", "local"},    {"gpt-4o", "openai"},      {"claude-opus-4-6", "claude"},
        {"o3-mini", "claude"}, {"my-gpt", "openai"},      {"GPT-4o", "claude"},
        {"Local", "claude"},   {"claude-gpt", "claude"},  {"gpt-claude", "openai"},
        {"", "claude"},        {"my-gpt-test", "openai"}, {"gpt", "openai"},
    };
    for (const auto& [model, provider] : cases) {
        EXPECT_EQ(provider_for_model(model), provider) << model;
    }
}

TEST(KeyVariable, AnthropicsForClaudeInAnyCaseElseOpenAIs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"claude", "ANTHROPIC_API_KEY"}, {"Claude", "ANTHROPIC_API_KEY"},
        {"openai", "OPENAI_API_KEY"},    {"local", "OPENAI_API_KEY"},
        {"", "OPENAI_API_KEY"},
    };
    for (const auto& [provider, variable] : cases) {
        EXPECT_EQ(std::string(key_variable(provider)), variable) << provider;
    }
}

TEST(UnlessOtherVendors, DropsOnlyTheOtherVendorsKeyFromTheEnvironment) {
    const ScopedEnv anthropic(ANTHROPIC_KEY_VARIABLE, "ant-env");
    const ScopedEnv openai(OPENAI_KEY_VARIABLE, "oai-env");
    EXPECT_EQ(unless_other_vendors("oai-env", ANTHROPIC_KEY_VARIABLE), "");
    EXPECT_EQ(unless_other_vendors("ant-env", OPENAI_KEY_VARIABLE), "");
    EXPECT_EQ(unless_other_vendors("ant-env", ANTHROPIC_KEY_VARIABLE), "ant-env");
    EXPECT_EQ(unless_other_vendors("oai-env", OPENAI_KEY_VARIABLE), "oai-env");
    EXPECT_EQ(unless_other_vendors("own-key", ANTHROPIC_KEY_VARIABLE), "own-key");
    {
        // An empty or missing variable matches nothing, not even an empty key.
        const ScopedEnv empty(OPENAI_KEY_VARIABLE, "");
        EXPECT_EQ(unless_other_vendors("x", ANTHROPIC_KEY_VARIABLE), "x");
    }
    const ScopedEnv gone(ANTHROPIC_KEY_VARIABLE, std::nullopt);
    EXPECT_EQ(unless_other_vendors("ant-env", OPENAI_KEY_VARIABLE), "ant-env");
    EXPECT_EQ(env_text(ANTHROPIC_KEY_VARIABLE), "");
    EXPECT_EQ(env_text(OPENAI_KEY_VARIABLE), "oai-env");
}

} // namespace
} // namespace feltwise
