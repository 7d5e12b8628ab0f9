#pragma once
// HandInput: the normalised description of one hand that every front end builds before the
// simulation, and the input echo of an OK result.
//
// HandInput members, in this order: players (integer), street (lower-case street name), hero
// (card list text, not yet parsed), board (card list text, "" when none), pot and hero_stack
// (real >= 0 or null), hero_action (lower case or null), position ("SB/BB" form or null),
// variant ("texas_holdem" or "omaha"); then, only when some were given, ranges (the opponents'
// range texts, a list). The record is an ordered_json object built by
// make_hand_input only, so that its key order is the same everywhere.

#include "platform/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::engine {

struct HandFields {
    std::int64_t players = 0;
    std::string street;
    std::string hero;
    std::string board;
    std::optional<double> pot;
    std::optional<double> hero_stack;
    std::optional<std::string> hero_action;
    std::optional<std::string> position;
    std::string variant = "texas_holdem";
    std::vector<std::string> ranges;
};

ordered_json make_hand_input(const HandFields& fields);

// The `input` member of an OK result: variant, players, street, hero and board as lists of the
// parsed card strings, pot, hero_stack, hero_action, position (null where absent), then ranges
// when the record has them, taken from a HandInput record.
ordered_json make_input_echo(const ordered_json& hand_input,
                             const std::vector<std::string>& hero_cards,
                             const std::vector<std::string>& board_cards);

// A member of a record; null when it is missing or the record is not an object.
ordered_json record_member(const ordered_json& record, const char* key);

// A card list of a record (a reading's or an echo's `hero` or `board` list) as text: the
// elements by value_text, joined by single spaces; "" for anything but a list.
std::string card_list_text(const ordered_json& cards);

} // namespace feltwise::engine
