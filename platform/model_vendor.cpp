/*
 * Maps model names to providers and providers to key variables, reads environment variables, and
 * keeps one vendor's environment key from reaching the other. unless_other_vendors uses env_text
 * to compare a key with the other vendor's variable.
 */
#include "platform/model_vendor.hpp"

#include "platform/text.hpp"

#include <cstdlib>
#include <string_view>

namespace feltwise {

std::string provider_for_model(std::string_view model) {
    if (model == "local") {
        return "local";
    }
    if (model.substr(0, 4) == "gpt-") {
        return "openai";
    }
    if (model.substr(0, 7) == "claude-") {
        return "claude";
    }
    // Matching is case-sensitive: "ft:gpt-4o" gives "openai", while "GPT-4" and "mistral" give
    // "claude".
    return model.find("gpt") != std::string_view::npos ? "openai" : "claude";
}

const char* key_variable(std::string_view provider) {
    return ascii_lower(std::string(provider)) == "claude" ? ANTHROPIC_KEY_VARIABLE
                                                          : OPENAI_KEY_VARIABLE;
}

std::string env_text(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr ? std::string() : std::string(value);
}

std::string unless_other_vendors(const std::string& key, const char* variable) {
    const std::string_view own(variable);
    // Any variable other than the Anthropic one is treated as the OpenAI one, so its counterpart
    // is the Anthropic variable.
    const char* other =
        own == ANTHROPIC_KEY_VARIABLE ? OPENAI_KEY_VARIABLE : ANTHROPIC_KEY_VARIABLE;
    const std::string value = env_text(other);
    // An unset or empty counterpart never matches, so the key is returned as given, even when it
    // is empty.
    return !value.empty() && key == value ? std::string() : key;
}

} // namespace feltwise
