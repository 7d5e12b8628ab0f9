#pragma once
// The values of a hand that every front end reads: players, pot, hero_stack and position.
//
// The learning command line, the pipeline (readings with overrides) and the HTTP service read
// these fields through the functions below, so that all of them accept and refuse the same
// values. Where the wording of a refusal belongs to a front end (the players and position
// texts), the caller passes it; the error code travels with the failure either way.
//
// Grammar:
//   real      optional surrounding white space, then a decimal number as strtod reads it in the
//             C locale ("1.5", " 2 ", "-3", "1e3", "+4"), never a hexadecimal form; "inf",
//             "nan" and overflowing values read as what they are, and the amount fields refuse
//             them, so that an option and a JSON text end in the same refusal
//   players   a JSON integer; a JSON real, truncated toward zero; or a text that spells a whole
//             decimal number (Learning/whole_number.hpp). Values beyond 64 bits saturate.
//   position  parts of VALID_POSITIONS joined by "/", any case, white space around parts
//             ignored, empty parts dropped, each part at most once; empty or only slashes is
//             no position
// White space and letter case are ASCII's (platform/text.hpp): the vocabularies are ASCII.

#include "platform/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::engine {

// A real as the grammar above says (possibly not finite), or nothing.
std::optional<double> parse_real_field(std::string_view raw);

// The player count of `value`; anything that is no whole number fails with InputError(refusal).
std::int64_t read_players(const ordered_json& value, const std::string& refusal);

// pot or hero_stack: null stays no value; a number or a text that spells a finite one is
// taken. Fails with "Field '{field}' must be a number." or "Field '{field}' must be >= 0.",
// carrying INVALID_POT or INVALID_HERO_STACK.
std::optional<double> read_amount(const ordered_json& value, const char* field);

// The position in its normal form ("SB/BB"), or no value. A value that is not text or a part
// outside the vocabulary fails with InputError(refusal); a part given twice with "Invalid
// position: duplicate values in slash combination."; both carry INVALID_POSITION.
std::optional<std::string> read_position(const ordered_json& value, const std::string& refusal);

// The opponents' ranges of a JSON member `ranges`: null is none, a text is one for every
// opponent, a list of texts is one per opponent. Anything else fails with "Field 'ranges' must
// be a range text or a list of range texts." (INVALID_RANGE). The texts are not parsed here.
std::vector<std::string> read_ranges(const ordered_json& value);

} // namespace feltwise::engine
