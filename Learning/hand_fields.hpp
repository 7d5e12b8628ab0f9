#pragma once
// The values of a hand that every front end reads: players, street, variant, hero_action, pot,
// hero_stack and position, and the checks of the whole hand before it is dealt.
//
// The learning command line, the pipeline (readings with overrides), the HTTP service and the
// desktop read these fields through the functions below, so that all of them accept and refuse
// the same values. Where the wording of a refusal belongs to a front end (the players and
// position texts), the caller passes it; the error code travels with the failure either way.
//
// Grammar:
//   real      optional surrounding white space, then a decimal number with a point, whatever
//             the process's locale ("1.5", " 2 ", "-3", "1e3", "+4", ".5"), never a hexadecimal
//             form nor a comma; "inf", "infinity" and "nan" in any case and values too large
//             for a double (infinite; too small ones are 0) read as what they are, and the
//             amount fields refuse what is not finite, so that an option and a JSON text end
//             in the same refusal
//   players   a JSON integer; a JSON real, truncated toward zero; or a text that spells a whole
//             decimal number (platform/text.hpp). Values beyond 64 bits saturate.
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

// A real as the grammar above says (possibly not finite), or nothing. The one reader of real
// numbers typed in (options, JSON texts, form fields, the desktop's entries).
std::optional<double> parse_real_field(std::string_view raw);

// street and variant: a text of VALID_STREETS or VALID_VARIANTS in any case, in lower case.
// Anything else fails with "Invalid street. Allowed: preflop/flop/turn/river." (INVALID_STREET)
// or "Invalid variant. Allowed: texas_holdem/omaha." (INVALID_VARIANT).
std::string read_street(const ordered_json& value);
std::string read_variant(const ordered_json& value);

// hero_action: a text of VALID_HERO_ACTIONS in any case, in lower case; nothing for null, a
// value of another kind or another action (the caller decides whether that is a refusal).
std::optional<std::string> known_hero_action(const ordered_json& value);

// Fails with "Players must be between 2 and 10." (INVALID_PLAYERS) outside 2 to MAX_PLAYERS.
void check_players(std::int64_t players);

// The checks of a hand's parsed cards before it is dealt, in this order: the hero holds 4 cards
// in Omaha and 2 otherwise ("Omaha requires exactly 4 hero cards.", "Texas Hold'em requires
// exactly 2 hero cards.", INVALID_HERO_CARDS_COUNT); the board fits the street
// (validate_street_board, INVALID_BOARD_COUNT); check_players; no hero card on the board
// ("Duplicate card between hero and board: {card}.", DUPLICATE_CARDS).
void check_hand(std::string_view variant, std::string_view street, std::int64_t players,
                const std::vector<std::string>& hero, const std::vector<std::string>& board);

// The player count of `value`; anything that is no whole number fails with InputError(refusal)
// carrying UNKNOWN_ERROR.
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
