#pragma once
// Opponent ranges in the common Hold'em notation, and the checks the front ends share.
//
// Grammar: a range is parts joined by commas (white space anywhere is ignored, empty parts are
// skipped). A part is one of
//   QQ  QQ+  99-66          pairs: one, that one and every higher one, an inclusive span
//   AKs AKo AK              suited (4 combos), offsuit (12), both (16); the ranks in any order
//   ATs+ KTo+ AT+           the second rank rising up to one below the first
//   A5s-A2s                 the second rank over an inclusive span, first rank and suitedness kept
//   AhKh                    one exact combo
//   random  *               every combo
//   top 15%                 the strongest starting hands (STARTING_HAND_ORDER) whose combos first
//                           reach 15 % of the 1,326
// each optionally followed by a weight: "@50" (percent, 0 to 100) or ":0.5" (a fraction, 0 to 1).
// A combo of weight w is dealt w / 100 % as often as a full-weight one; weights are kept to
// 0.01 %. A combo named by several parts takes the weight of the last. Ranks and suits may be
// written in either case; "s" and "o" too.
//
// A refused range fails with InputError "Invalid range '{text}' at '{part}'" (code
// INVALID_RANGE), naming the part as written.

#include "cards.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace feltwise::engine {

inline constexpr std::string_view INVALID_RANGE_CODE = "INVALID_RANGE";

// Two-card combos: combo_index(a, b) numbers the 1,326 sets of two distinct cards.
inline constexpr int COMBO_COUNT = 1326;
constexpr int combo_index(Card a, Card b) {
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    return hi * (hi - 1) / 2 + lo;
}
// The cards of a combo, lower card first.
std::pair<Card, Card> combo_cards(int index);

// The weight of a combo dealt as often as a random hand's (100 %); weights are whole numbers of
// 0.01 %.
inline constexpr std::uint32_t FULL_WEIGHT = 10000;

struct Range {
    std::string text;    // as given
    std::string normal;  // the normalised text (range_label)
    bool random = false; // every combo at full weight: the hand of a random opponent
    std::array<std::uint16_t, COMBO_COUNT> weights{}; // by combo_index, 0 to FULL_WEIGHT

    int combo_count() const; // combos of weight above 0
};

// Parses a range; throws InputError (INVALID_RANGE) as the grammar says.
Range parse_range(std::string_view text);

// What a panel shows for a range: "random", "top 15%" (one top part without weight), or the
// normalised text (parts in a normal spelling, "QQ+,AKs@50,AhKh", joined by commas). Throws
// as parse_range.
std::string range_label(const std::string& text);

// The checks of SimulationOptions::ranges that need no cards: the count (none, one for every
// opponent, or one per opponent), each text's grammar, and Hold'em only (a range other than
// random with "omaha" fails). Throws InputError with code INVALID_RANGE.
void validate_ranges(const std::vector<std::string>& ranges, int players, std::string_view variant);

// The 169 starting hands ("AA", "AKs", "AKo", ...) from strongest to weakest: by exact
// heads-up preflop equity against one random hand, computed by bench/starting_hand_order.cpp.
extern const std::array<std::string_view, 169> STARTING_HAND_ORDER;

} // namespace feltwise::engine
