#pragma once
// The reference hand evaluator: it ranks five-card hands by classifying them afresh, and finds
// the best five-card hand of seven cards (Hold'em) or of two hole plus three board cards (Omaha)
// by trying every candidate. It is the definition of hand order for the whole system; the
// simulation's fast ranking is checked against it.

#include "cards.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace feltwise::engine {

// The value of a five-card hand: a category (0 high card ... 8 straight flush) and a tuple of
// rank values (2 to 14) that breaks ties within it. Scores order by category, then by the tuple
// from the left; equal scores split the pot. Tuples of one category have one length, so the
// unused tail of `ranks` stays 0 and the defaulted comparison is the hand order. The empty score
// (category -1, no ranks) lies below every hand.
struct HandScore {
    int category = -1;
    std::array<std::int8_t, 5> ranks{};
    std::uint8_t size = 0;

    auto operator<=>(const HandScore&) const = default;

    std::vector<int> tiebreak() const { return {ranks.begin(), ranks.begin() + size}; }

    // An order-preserving 32-bit code: category in bits 20-23, the tuple in four-bit fields
    // from bit 16 down. Equal codes are equal scores; the empty score codes as 0.
    std::uint32_t code() const;

    static HandScore make(int category, std::initializer_list<int> tuple);
};

// High card of the highest straight among the rank values (the ace also counts low), or no
// value.
std::optional<int> straight_high(const std::vector<int>& ranks);

HandScore evaluate_5(std::span<const std::string> cards);
HandScore evaluate_7(std::span<const std::string> cards);
HandScore evaluate_omaha(std::span<const std::string> hole, std::span<const std::string> board);

// The same evaluations on deck indices; the string forms convert and call these.
HandScore evaluate_5_cards(const Card* cards);
HandScore evaluate_7_cards(const Card* cards);
HandScore evaluate_omaha_cards(const Card* hole, const Card* board);

} // namespace feltwise::engine
