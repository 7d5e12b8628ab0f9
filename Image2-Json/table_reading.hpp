#pragma once
// TableReading: what every screenshot reader returns, a JSON object describing one table.
//
// A vision-model reader passes the model's parsed reply on unchanged (any JSON value, members
// unchecked); checking and normalising is the pipeline's business. A reader that builds the
// record itself (the local analyzer) uses TableReading below, which always writes all twelve
// members in the order of TABLE_READING_MEMBERS, optional values as null when absent.
//
// `players` counts the seats at the table; `players_in_hand` the seats that still hold cards
// (face down or up), the hero's included, or null when the reader cannot tell (a client whose
// seat cards it does not know, a vision model).

#include "platform/json_writer.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace feltwise::readers {

inline constexpr std::array<std::string_view, 12> TABLE_READING_MEMBERS = {
    "players",     "street",   "hero",    "board",  "pot",       "hero_stack",
    "hero_action", "position", "hand_id", "stakes", "best_hand", "players_in_hand"};

// The values of a reading built by a reader of our own.
struct TableReadingValues {
    int players = 2;
    std::string street = "preflop";
    std::optional<std::string> hero;  // card strings joined by single spaces, e.g. "As Kd"
    std::optional<std::string> board; // likewise, null before the flop
    double pot = 0.0;
    double hero_stack = 0.0;
    std::optional<std::string> hero_action;
    std::optional<std::string> position;
    std::optional<std::string> hand_id;
    std::optional<std::string> stakes;
    std::optional<std::string> best_hand;
    std::optional<int> players_in_hand;
};

// The TableReading record of `values`, members in the order of TABLE_READING_MEMBERS.
ordered_json TableReading(const TableReadingValues& values);

} // namespace feltwise::readers
