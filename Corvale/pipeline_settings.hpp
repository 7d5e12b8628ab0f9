#pragma once
// The pipeline's settings: the file Corvale/settings.json, read once by the command line and
// never written; its values checked when it is loaded, the vendor keys filled in from the
// environment, and the look-ups with defaults by which every part of the pipeline reads it.

#include "platform/json_writer.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace feltwise::pipeline {

// PipelineSettings: the JSON object of the pipeline's settings.json, with the sections
// "vision", "simulation", "ultrathink", "server" and the key "stripe_secret_key". After
// load_settings the "vision" and "ultrathink" sections are always objects and their "api_key"
// is filled in (see load_settings). The desktop application builds a record of the same shape
// from its own settings. Kept as JSON because every member is optional and read with a default
// at its place of use.
using PipelineSettings = ordered_json;

inline constexpr const char* DEFAULT_VISION_PROVIDER = "claude";
inline constexpr const char* DEFAULT_ADVICE_PROVIDER = "claude";
// Which player count the equity is computed against: the players still in the hand when the
// reading tells them (the default), else and on request the players at the table.
inline constexpr const char* OPPONENTS_IN_HAND = "in_hand";
inline constexpr const char* OPPONENTS_AT_TABLE = "at_table";

// The pipeline's own settings file: Corvale/settings.json under the project root.
std::filesystem::path settings_file();

// Reads settings_file() and fills in the keys. Fails with NotFoundError "Settings file not
// found: {absolute path}", with JsonParseError for text that is not JSON (a UTF-8 byte-order
// mark included) and with InputError for a value of the wrong kind (a section that is not an
// object, a key that is not text, an iteration count or port that is not a whole number).
//
// Key fill-in: a missing or empty vision.api_key becomes the provider's key variable
// (key_variable: ANTHROPIC_API_KEY for "claude", the default, in any case, OPENAI_API_KEY for
// any other provider), "" when unset; a missing or empty ultrathink.api_key becomes the
// variable its provider chooses by the same rule, or, when that is unset or empty, the vision
// key.
PipelineSettings load_settings();
PipelineSettings load_settings(const std::filesystem::path& path);

// A section of the settings; an empty object when it is missing or not an object.
const ordered_json& settings_section(const PipelineSettings& settings, const char* name);

// A text member of a section; none when it is missing, not a text or empty.
std::optional<std::string> section_text(const ordered_json& section, const char* key);

// A text member of a section as written (also when empty), or `fallback` when it is missing or
// not a text.
std::string section_text_or(const ordered_json& section, const char* key,
                            const std::string& fallback);

// simulation.default_iterations (clamped to 0 to INT_MAX), engine::DEFAULT_ITERATIONS when it is
// missing.
int default_iterations(const PipelineSettings& settings);

// The settings' simulation.opponents, OPPONENTS_IN_HAND when it is missing.
std::string opponents_setting(const PipelineSettings& settings);

// `choice` when it names a count (OPPONENTS_IN_HAND, OPPONENTS_AT_TABLE); otherwise InputError
// "Invalid opponents. Allowed: in_hand/at_table."
std::string checked_opponents(const std::string& choice);

// The kind of a JSON value as messages name it: "array", "object", "text", "true or false",
// "null", "real number", "integer".
std::string kind_name(const ordered_json& value);

} // namespace feltwise::pipeline
