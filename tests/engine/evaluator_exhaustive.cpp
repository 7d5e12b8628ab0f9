// Long checks, left out of the default test run (label "exhaustive", `make exhaustive`).
#include "Learning/evaluator.hpp"
#include "Learning/fast_eval.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace feltwise::engine {
namespace {

// Every seven-card hand: the reference's category counts, and the fast ranking's agreement.
TEST(Exhaustive, EverySevenCardHand) {
    // Shared totals per category, indexed by score.category; each worker adds its own counts here
    // once, when it finishes.
    std::array<std::atomic<long>, 9> counts{};
    std::atomic<long> mismatches{0};
    // Workers claim first cards with an atomic post-increment, so every first card is taken
    // exactly once. Low first cards have far more hands after them than high ones, and claiming
    // one at a time spreads that uneven work across the threads.
    std::atomic<int> next_first{0};
    auto work = [&] {
        std::array<long, 9> local{};
        long local_mismatches = 0;
        std::array<Card, 7> h{};
        for (int a = next_first++; a < 52; a = next_first++) {
            h[0] = static_cast<Card>(a);
            // Each index is strictly greater than the one before it, so every seven-card
            // combination is visited exactly once, in ascending card order.
            for (int b = a + 1; b < 52; ++b) {
                h[1] = static_cast<Card>(b);
                for (int c = b + 1; c < 52; ++c) {
                    h[2] = static_cast<Card>(c);
                    for (int d = c + 1; d < 52; ++d) {
                        h[3] = static_cast<Card>(d);
                        for (int e = d + 1; e < 52; ++e) {
                            h[4] = static_cast<Card>(e);
                            for (int f = e + 1; f < 52; ++f) {
                                h[5] = static_cast<Card>(f);
                                for (int g = f + 1; g < 52; ++g) {
                                    h[6] = static_cast<Card>(g);
                                    const HandScore score = evaluate_7_cards(h.data());
                                    ++local[static_cast<size_t>(score.category)];
                                    // The fast path's class code for the same hand has to equal
                                    // the code of the reference score.
                                    if (fast::tables().class_code[fast::rank_7(h.data())] !=
                                        score.code()) {
                                        ++local_mismatches;
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        // Merging once per thread, instead of once per hand, keeps the threads from fighting over
        // the atomics.
        for (size_t i = 0; i < 9; ++i) {
            counts[i] += local[i];
        }
        mismatches += local_mismatches;
    };
    // hardware_concurrency may report 0, so max keeps at least one worker.
    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back(work);
    }
    for (auto& t : pool) {
        t.join();
    }
    // These nine counts add up to 133,784,560, which is C(52,7), so every hand must be counted in
    // exactly one category.
    const std::array<long, 9> expected{23294460, 58627800, 31433400, 6461620, 6180020,
                                       4047644,  3473184,  224848,   41584};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(counts[i].load(), expected[i]) << "category " << i;
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// Millions of Omaha hands: uniform ones, and boards built to hold every flush pattern (three to
// five cards of a suit, with zero to four suited hole cards) and every straight pattern (three
// to five ranks of each straight on the board).
TEST(Exhaustive, OmahaAgreesWithTheReference) {
    // A fixed seed makes every run deal the same hands.
    std::mt19937_64 rng(2026);
    long checked = 0;
    long mismatches = 0;
    auto check = [&](const std::array<Card, 9>& cards) {
        ++checked;
        // The first four cards are the hole cards and the last five, from data() + 4, are the
        // board.
        if (fast::score_of(fast::rank_omaha(cards.data(), cards.data() + 4)) !=
            evaluate_omaha_cards(cards.data(), cards.data() + 4)) {
            ++mismatches;
        }
    };
    // Deals cards into `cards` at the positions given, from those the predicate accepts.
    auto deal = [&](std::array<Card, 9>& cards, std::array<bool, 52>& used, int position,
                    auto accept) {
        // Draws again until a card is both unused and accepted. The callers below never ask for
        // more cards of one suit or rank than the deck holds, so a match always remains.
        while (true) {
            const auto c = static_cast<Card>(rng() % 52);
            if (!used[c] && accept(c)) {
                used[c] = true;
                cards[static_cast<size_t>(position)] = c;
                return;
            }
        }
    };
    auto any = [](Card) { return true; };

    // 3,000,000 uniform deals of nine distinct cards.
    for (int n = 0; n < 3000000; ++n) {
        std::array<Card, 9> cards{};
        std::array<bool, 52> used{};
        for (int i = 0; i < 9; ++i) {
            deal(cards, used, i, any);
        }
        check(cards);
    }
    // 3 board counts times 5 hole counts times 50,000 gives 750,000 deals.
    for (int board_suited = 3; board_suited <= 5; ++board_suited) {
        for (int hole_suited = 0; hole_suited <= 4; ++hole_suited) {
            for (int n = 0; n < 50000; ++n) {
                std::array<Card, 9> cards{};
                std::array<bool, 52> used{};
                const int suit = static_cast<int>(rng() % 4);
                auto suited = [&](Card c) { return card_suit_of(c) == suit; };
                auto other = [&](Card c) { return card_suit_of(c) != suit; };
                // Exactly hole_suited hole cards come from the chosen suit. For example, with
                // hole_suited = 2 and board_suited = 3, two hole cards and three board cards share
                // the suit and the other four cards do not.
                for (int i = 0; i < 4; ++i) {
                    if (i < hole_suited) {
                        deal(cards, used, i, suited);
                    } else {
                        deal(cards, used, i, other);
                    }
                }
                for (int i = 0; i < 5; ++i) {
                    if (i < board_suited) {
                        deal(cards, used, 4 + i, suited);
                    } else {
                        deal(cards, used, 4 + i, other);
                    }
                }
                check(cards);
            }
        }
    }
    for (int top = 5; top <= 14; ++top) {
        std::array<int, 5> ranks{};
        for (int i = 0; i < 5; ++i) {
            const int r = top - i;
            // Rank 1 stands for the ace in the lowest straight: top = 5 gives ranks {5, 4, 3, 2,
            // 14}.
            ranks[static_cast<size_t>(i)] = r == 1 ? 14 : r;
        }
        // Only the 16 subsets of three or more of the five ranks are kept, so 10 tops times 16
        // subsets times 5,000 gives 800,000 deals.
        for (int subset = 0; subset < 32; ++subset) {
            if (std::popcount(static_cast<unsigned>(subset)) < 3) {
                continue;
            }
            for (int n = 0; n < 5000; ++n) {
                std::array<Card, 9> cards{};
                std::array<bool, 52> used{};
                // The board's chosen ranks are dealt first, into positions 4 onward, so none of
                // their cards can already be taken. Random cards then fill the rest of the board,
                // and the hole cards are dealt last.
                int position = 4;
                for (int i = 0; i < 5; ++i) {
                    if (subset & (1 << i)) {
                        const int rank = ranks[static_cast<size_t>(i)];
                        deal(cards, used, position++,
                             [&](Card c) { return card_rank_of(c) == rank; });
                    }
                }
                while (position < 9) {
                    deal(cards, used, position++, any);
                }
                for (int i = 0; i < 4; ++i) {
                    deal(cards, used, i, any);
                }
                check(cards);
            }
        }
    }
    // The three groups deal 3,000,000 + 750,000 + 800,000 = 4,550,000 hands.
    EXPECT_GT(checked, 4000000);
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace feltwise::engine
