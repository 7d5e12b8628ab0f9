#pragma once
// The hand of one learning run: the options merged with the JSON input (--input-json or
// --input-file) into a HandInput record (Learning/hand_input.hpp) and normalised.
//
// Each field takes its option when given, else the JSON member of the same name; the players,
// amounts and position follow the shared hand-field rules (Learning/hand_fields.hpp). Problems
// are reported in a fixed order: the input source, missing fields, "|" in a one-value field,
// the vocabularies, then position, amounts, players and ranges.

#include "Learning/cli/learning_options.hpp"
#include "platform/json_writer.hpp"

namespace feltwise::engine {

// Merges options and JSON input into a HandInput record (see hand_input.hpp) and normalises
// it. Throws InputError with the message of the first problem found.
ordered_json parse_payload(const CliOptions& options);

// A position text ("sb / bb") in its normal form ("SB/BB"); null, or a text without parts,
// gives null. Throws InputError for an unknown or repeated position or a value not a text.
ordered_json parse_position_value(const ordered_json& value);

} // namespace feltwise::engine
