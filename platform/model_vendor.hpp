#pragma once
// Which vendor serves a model and where that vendor's key is kept: the one rule every front end
// (pipeline, service, desktop) and the vision-model reader's own configuration use.
//
// Providers are named "claude" (Anthropic), "openai" (OpenAI) and "local" (the local reader,
// which needs no key).

#include <string>
#include <string_view>

namespace feltwise {

inline constexpr const char* ANTHROPIC_KEY_VARIABLE = "ANTHROPIC_API_KEY";
inline constexpr const char* OPENAI_KEY_VARIABLE = "OPENAI_API_KEY";

// The provider a model name selects, tested in this order and with case as written: "local"
// gives "local"; a name beginning "gpt-" gives "openai", one beginning "claude-" gives
// "claude"; any other name gives "openai" when it contains "gpt", else "claude".
std::string provider_for_model(std::string_view model);

// The environment variable that holds a provider's key: ANTHROPIC_API_KEY for "claude" (any
// case), OPENAI_API_KEY for every other provider.
const char* key_variable(std::string_view provider);

// The environment variable's value, "" when it is not set.
std::string env_text(const char* variable);

// `key`, or "" when it is the value of the other vendor's key variable than `variable`
// (ANTHROPIC_KEY_VARIABLE or OPENAI_KEY_VARIABLE): a key filled in from the environment for
// one vendor is never sent to the other.
std::string unless_other_vendors(const std::string& key, const char* variable);

} // namespace feltwise
