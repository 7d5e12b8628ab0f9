#pragma once
// The analyzer's configuration file, config.json in Image2-Json/ (a JSON object in UTF-8):
//
//   provider  text, required: "claude" or "openai", compared after lower-casing
//   api_key   text, optional: the vendor key; when missing, null, empty or only white space,
//             the provider's key variable (platform/model_vendor.hpp: ANTHROPIC_API_KEY for
//             claude, OPENAI_API_KEY for openai) supplies it
//   model     text, optional: when missing, null or empty, the provider's default (DEFAULTS)
//
// Further members stay in the loaded object and are ignored. config.example.json beside it is
// the template a user copies; it holds no key.

#include "platform/json_writer.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

namespace feltwise::readers::config_loader {

// Default model of each provider.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> DEFAULTS = {{
    {"claude", "claude-sonnet-4-6"},
    {"openai", "gpt-4o"},
}};

// Image2-Json/config.json under the project root.
std::filesystem::path config_path();

// Loads config_path(); see load(path).
ordered_json load();

// Loads the configuration at `path` and returns the whole object with api_key and model filled
// in (provider stays as written). Fails, in this order, with
//   NotFoundError  "Config file not found: {path}\nPlease copy config.example.json to
//                  config.json and fill in your API key."
//   JsonParseError the parser's description, when the file is not JSON
//   InputError     when the top level is not an object
//   InputError     "Invalid provider '{provider}'. Must be 'claude' or 'openai'."
//   InputError     "API key not set in config.json and {VARIABLE} env var not found."
ordered_json load(const std::filesystem::path& path);

} // namespace feltwise::readers::config_loader
