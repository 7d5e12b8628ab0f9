#include "Learning/fast_eval.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace feltwise::engine {
namespace {

// The fast classes must reproduce the reference scores exactly: equal codes mean equal scores,
// and class order is code order.
TEST(FastEval, ClassesAreTheSortedScores) {
    const auto& codes = fast::tables().class_code;
    ASSERT_EQ(codes.size(), static_cast<size_t>(fast::CLASS_COUNT + 1));
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    for (fast::HandClass c = 1; c <= fast::CLASS_COUNT; ++c) {
        EXPECT_EQ(fast::score_of(c).code(), codes[c]);
    }
    EXPECT_EQ(fast::score_of(fast::CLASS_COUNT), HandScore::make(8, {14}));
    EXPECT_EQ(fast::score_of(1), HandScore::make(0, {7, 5, 4, 3, 2}));
}

TEST(FastEval, AgreesWithEvaluate5OnEveryFiveCardHand) {
    std::array<Card, 5> hand{};
    long mismatches = 0;
    for (int a = 0; a < 52; ++a) {
        for (int b = a + 1; b < 52; ++b) {
            for (int c = b + 1; c < 52; ++c) {
                for (int d = c + 1; d < 52; ++d) {
                    for (int e = d + 1; e < 52; ++e) {
                        hand = {static_cast<Card>(a), static_cast<Card>(b), static_cast<Card>(c),
                                static_cast<Card>(d), static_cast<Card>(e)};
                        const auto expected = evaluate_5_cards(hand.data());
                        if (fast::score_of(fast::rank_5(hand.data())) != expected) {
                            ++mismatches;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The simulation numbers a board's ranks without sorting: by sorted places and by growing the
// multiset one rank at a time. Both must give board_index for every order of every five ranks,
// flop and turn boards grown further included.
TEST(FastEval, BoardNumberingsAgreeInEveryOrder) {
    const auto& t = fast::tables();
    long mismatches = 0;
    for (int code = 0; code < 13 * 13 * 13 * 13 * 13; ++code) {
        std::array<Card, 5> cards{};
        int rest = code;
        for (int i = 0; i < 5; ++i) {
            // Rank rest % 13 in a suit that varies, as card indices do.
            cards[static_cast<size_t>(i)] = static_cast<Card>(4 * (rest % 13) + (code + i) % 4);
            rest /= 13;
        }
        const int expected =
            fast::board_index(cards[0] / 4, cards[1] / 4, cards[2] / 4, cards[3] / 4, cards[4] / 4);
        const auto sorted = fast::sorted_ranks_5(cards.data());
        auto grown = fast::start_board(cards[0]);
        for (int i = 1; i < 4; ++i) {
            grown = fast::grow_board(t, grown, cards[static_cast<size_t>(i)]);
        }
        const bool ascending = std::is_sorted(sorted.begin(), sorted.end());
        mismatches += (!ascending || fast::board_index_sorted(sorted) != expected ||
                       fast::finish_board(t, grown, cards[4]) != expected)
                          ? 1
                          : 0;
    }
    EXPECT_EQ(mismatches, 0);
}

// A quick sample of seven-card and Omaha hands; the exhaustive run covers them all.
TEST(FastEval, AgreesOnRandomSevenCardAndOmahaHands) {
    std::mt19937_64 rng(7);
    std::array<Card, DECK_SIZE> deck{};
    for (int i = 0; i < DECK_SIZE; ++i) {
        deck[static_cast<size_t>(i)] = static_cast<Card>(i);
    }
    for (int n = 0; n < 200000; ++n) {
        for (int i = 0; i < 9; ++i) {
            std::swap(deck[static_cast<size_t>(i)],
                      deck[static_cast<size_t>(i) + rng() % (DECK_SIZE - static_cast<size_t>(i))]);
        }
        ASSERT_EQ(fast::score_of(fast::rank_7(deck.data())), evaluate_7_cards(deck.data()));
        ASSERT_EQ(fast::score_of(fast::rank_omaha(deck.data(), deck.data() + 4)),
                  evaluate_omaha_cards(deck.data(), deck.data() + 4));
    }
}

} // namespace
} // namespace feltwise::engine
