#pragma once
// Names of the hand categories, and the category of the best five-card hand among the cards a
// player sees (two hole cards and a board of three to five): what a client prints as the
// player's best hand ("Two Pair"). The order of hands is the reference evaluator's.

#include "Learning/evaluator.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace feltwise::engine {

// Indexed by HandScore::category: 0 high card ... 8 straight flush.
inline constexpr std::array<std::string_view, 9> CATEGORY_NAMES{
    "High Card", "One Pair",   "Two Pair",       "Three of a Kind", "Straight",
    "Flush",     "Full House", "Four of a Kind", "Straight Flush"};

// The best five-card score among 5 to 7 valid, distinct cards (every five of them tried).
// InputError "Best hand needs 5 to 7 cards" for any other count.
HandScore best_five_of(std::span<const std::string> cards);

// CATEGORY_NAMES of best_five_of(cards).
std::string_view best_category_name(std::span<const std::string> cards);

} // namespace feltwise::engine
