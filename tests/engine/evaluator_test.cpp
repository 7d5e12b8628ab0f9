/*
 * Checks the reference evaluator: evaluate_5 scores five cards as a category from 0 (high card) to
 * 8 (straight flush) plus a tuple of tie-break ranks with aces as 14, and HandScore's ordering
 * compares the category first and the tuple after. evaluate_7 and evaluate_omaha pick the best
 * such score from more cards, Omaha only from two hole cards and three board cards. straight_high
 * is the rank-run finder, and a final exhaustive pass over all 2,598,960 hands checks the category
 * totals and the count of distinct scores.
 */
#include "Learning/evaluator.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace feltwise::engine {
namespace {

// Shorthand so the case tables can give hands as space-separated text.
std::vector<std::string> cards(const char* text) {
    return parse_cards(text);
}

// The tuple lists only the ranks that break ties: one for straights, trips then pair for a full
// house, all five for flushes and high cards.
HandScore score(int category, std::initializer_list<int> tuple) {
    return HandScore::make(category, tuple);
}

// The wheel counts its ace low, so its high card is 5, while K-A-2-3-4 does not wrap and stays a
// high card.
TEST(Evaluate5, CategoriesAndTieBreaks) {
    const std::pair<const char*, HandScore> cases[] = {
        {"As Ks Qs Js Ts", score(8, {14})},
        {"5d 4d 3d 2d Ad", score(8, {5})},
        {"9c 9d 9h 9s 2c", score(7, {9, 2})},
        {"3c 3d 3h Ks Kd", score(6, {3, 13})},
        {"Ah Kh 9h 5h 3h", score(5, {14, 13, 9, 5, 3})},
        {"Ac 2d 3h 4s 5c", score(4, {5})},
        {"2c 3d 4h 5s 6c", score(4, {6})},
        {"Ac Kd Qh Js Tc", score(4, {14})},
        {"Kc Ad 2h 3s 4c", score(0, {14, 13, 4, 3, 2})},
        {"7c 7d 7h Ks 2d", score(3, {7, 13, 2})},
        {"Jc Jd 4h 4s Ad", score(2, {11, 4, 14})},
        {"Tc Td 8h 4s 2d", score(1, {10, 8, 4, 2})},
        {"Ac Qd 9h 5s 3d", score(0, {14, 12, 9, 5, 3})},
    };
    for (const auto& [hand, expected] : cases) {
        // Streaming the hand text names the failing case.
        EXPECT_EQ(evaluate_5(cards(hand)), expected) << hand;
    }
}

TEST(Evaluate5, Order) {
    // Within a category the tuple decides: the wheel loses to the six-high straight, and a flush
    // falls to a lower last kicker (3 against 2).
    EXPECT_LT(evaluate_5(cards("Ac 2d 3h 4s 5c")), evaluate_5(cards("2c 3d 4h 5s 6c")));
    EXPECT_GT(evaluate_5(cards("Ah Kh 9h 5h 3h")), evaluate_5(cards("Ad Kd 9d 5d 2d")));
    // Suits never break ties, and a default HandScore sits below the weakest real hand, 7-5-4-3-2.
    EXPECT_EQ(evaluate_5(cards("Ah Kh 9h 5h 3h")), evaluate_5(cards("Ad Kd 9d 5d 3d")));
    EXPECT_LT(HandScore{}, evaluate_5(cards("7c 5d 4h 3s 2d")));
    // Category outranks every rank, so aces up lose to the lowest trips.
    EXPECT_LT(evaluate_5(cards("As Ad Kh Ks Qd")), evaluate_5(cards("2c 2d 2h 3s 4d")));
}

TEST(StraightHigh, FindsTheHighestStraight) {
    // Ranks may repeat and may number more than five, and the highest run of five wins:
    // A-K-Q-J-T-9 gives 14, not 13.
    EXPECT_EQ(straight_high({14, 2, 3, 4, 5}), 5);
    EXPECT_EQ(straight_high({14, 13, 12, 11, 10, 9}), 14);
    EXPECT_EQ(straight_high({9, 8, 7, 6, 5, 5, 2}), 9);
    // K-A-2-3-4 is no run, and four ranks can never make one.
    EXPECT_EQ(straight_high({13, 14, 2, 3, 4}), std::nullopt);
    EXPECT_EQ(straight_high({2, 3, 4, 5}), std::nullopt);
}

TEST(Evaluate7, BestOfSeven) {
    // Two sets of trips make the higher trips full of the other.
    EXPECT_EQ(evaluate_7(cards("Ac Ad Ah Kc Kd Kh 2s")), score(6, {14, 13}));
    // Three pairs keep the top two, and the ace beats the third pair as kicker.
    EXPECT_EQ(evaluate_7(cards("Kc Kd Qh Qs 5c 5d As")), score(2, {13, 12, 14}));
    // The ace-high flush card is left out, because 3 to 7 in hearts is the best straight flush.
    EXPECT_EQ(evaluate_7(cards("2h 3h 4h 5h 6h 7h Ah")), score(8, {7}));
    EXPECT_EQ(evaluate_7(cards("Ac 2d 3h 4s 5c 6d Kh")), score(4, {6}));
}

TEST(EvaluateOmaha, ExactlyTwoHoleAndThreeBoardCards) {
    // Four hearts in the hand and one on the board make no flush.
    EXPECT_LT(evaluate_omaha(cards("Ah Kh Qh Jh"), cards("2h 7c 8d 9s 3c")).category, 5);
    // The board's four aces cannot all be used.
    EXPECT_EQ(evaluate_omaha(cards("Kc Kd Qc Qd"), cards("Ac Ad Ah As Ks")), score(6, {14, 13}));
    // A board straight needs two hole cards of its own.
    EXPECT_EQ(evaluate_omaha(cards("2c 2d 7h 7s"), cards("9c Td Jh Qs Kc")),
              score(1, {7, 13, 12, 11}));
    // The flush takes Ah 2h from the hand and Kh Qh 3h from the board, giving 14, 13, 12, 3, 2.
    EXPECT_EQ(evaluate_omaha(cards("Ah 2h 9c 9d"), cards("Kh Qh 3h 4c 5s")),
              score(5, {14, 13, 12, 3, 2}));
}

// Every five-card hand, counted by category, and the number of distinct scores.
TEST(Evaluate5, AllFiveCardHands) {
    const auto deck = full_deck();
    std::array<long, 9> counts{};
    // A std::set of code() values counts distinct scores, so code() must map equal scores to equal
    // numbers.
    std::set<std::uint32_t> classes;
    std::array<std::string, 5> hand;
    for (int a = 0; a < 52; ++a) {
        for (int b = a + 1; b < 52; ++b) {
            for (int c = b + 1; c < 52; ++c) {
                for (int d = c + 1; d < 52; ++d) {
                    for (int e = d + 1; e < 52; ++e) {
                        hand = {deck[a], deck[b], deck[c], deck[d], deck[e]};
                        const HandScore s = evaluate_5(hand);
                        // The category is used directly as an index, so it must lie in 0..8.
                        ++counts[static_cast<size_t>(s.category)];
                        classes.insert(s.code());
                    }
                }
            }
        }
    }
    // These are the standard counts of five-card hands in each category, from high card to
    // straight flush, and 7,462 is the standard number of distinct hand ranks.
    const std::array<long, 9> expected{1302540, 1098240, 123552, 54912, 10200, 5108, 3744, 624, 40};
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(classes.size(), 7462U);
}

} // namespace
} // namespace feltwise::engine
