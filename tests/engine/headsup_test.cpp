#include "Learning/evaluator.hpp"
#include "Learning/fast_eval.hpp"
#include "Learning/headsup.hpp"
#include "Learning/simulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace feltwise::engine {
namespace {

// Every multiset of seven ranks (at most four of each), dealt in several suit patterns: the
// heads-up ranking gives the class of fast::rank_7 and the score of the reference evaluator.
TEST(HeadsUpRanking, EverySevenRankMultisetRanksAsTheReference) {
    std::mt19937_64 rng(7);
    std::array<int, 7> ranks{};
    int multisets = 0;
    int flushes = 0;
    auto check = [&](const std::array<Card, 7>& cards) {
        const fast::HandClass got = detail::heads_up_rank_7(cards.data());
        ASSERT_EQ(got, fast::rank_7(cards.data()));
        ASSERT_EQ(fast::score_of(got), evaluate_7_cards(cards.data()));
        flushes += fast::score_of(got).category == 5 || fast::score_of(got).category == 8 ? 1 : 0;
    };
    auto visit = [&](auto&& self, int at, int from) -> void {
        if (at == 7) {
            ++multisets;
            // Copies of a rank take distinct suits: in turn from a suit drawn per rank, and
            // once with every first copy a spade, so that the flushes of the multiset show.
            for (int pattern = 0; pattern < 3; ++pattern) {
                std::array<Card, 7> cards{};
                std::array<int, 13> offset{};
                for (int& o : offset) {
                    o = pattern == 0 ? 0 : static_cast<int>(rng() % 4);
                }
                for (size_t i = 0; i < 7; ++i) {
                    const int r = ranks[i];
                    int copy = 0;
                    for (size_t j = 0; j < i; ++j) {
                        copy += ranks[j] == r ? 1 : 0;
                    }
                    const int suit = (copy + offset[static_cast<size_t>(r)]) % 4;
                    cards[i] = static_cast<Card>(r * 4 + suit);
                }
                std::shuffle(cards.begin(), cards.end(), rng);
                check(cards);
            }
            return;
        }
        for (int r = from; r < 13; ++r) {
            if (at >= 4 && ranks[static_cast<size_t>(at - 4)] == r) {
                continue;
            }
            ranks[static_cast<size_t>(at)] = r;
            self(self, at + 1, r);
        }
    };
    visit(visit, 0, 0);
    EXPECT_EQ(multisets, 49205);
    EXPECT_GT(flushes, 1000);
}

// Both ways of finding the n-th lowest set bit agree with a plain scan, on masks of every
// density (the dealer's cards depend on neither).
TEST(HeadsUpDealer, NthSetBitAgreesWithAPlainScan) {
    std::mt19937_64 rng(11);
    int checked = 0;
    for (int round = 0; round < 20000; ++round) {
        std::uint64_t mask = rng();
        for (int thin = static_cast<int>(rng() % 4); thin > 0; --thin) {
            mask &= rng();
        }
        mask |= round % 2 == 0 ? 1ULL << 63 : 0; // the top bit too
        std::vector<std::uint64_t> bits;
        for (int b = 0; b < 64; ++b) {
            if ((mask >> b) & 1u) {
                bits.push_back(1ULL << b);
            }
        }
        for (unsigned n = 0; n < bits.size(); ++n) {
            ASSERT_EQ(detail::nth_set_bit(mask, n), bits[n]) << std::hex << mask << " n " << n;
            if (detail::pdep_is_fast()) {
                ASSERT_EQ(detail::nth_set_bit_pdep(mask, n), bits[n]) << std::hex << mask;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 100000);
}

// The heads-up dealer deals distinct live cards, each position uniform over the live deck.
TEST(HeadsUpDealer, DealsDistinctLiveCardsUniformly) {
    struct Case {
        const char* hero;
        const char* board;
    };
    for (const Case& c :
         {Case{"As Kd", ""}, Case{"7h 7d", "Ac Kc 4s"}, Case{"2c 3d", "Ah Kh Qh Jh Th"}}) {
        const detail::Setup setup =
            detail::make_setup(parse_cards(c.hero), parse_cards(c.board), 2, "texas_holdem");
        const int live = static_cast<int>(setup.live.size());
        constexpr int deals = 100000;
        std::vector<std::vector<int>> seen(static_cast<size_t>(setup.needed),
                                           std::vector<int>(DECK_SIZE, 0));
        std::array<Card, 7> cards{};
        for (int n = 0; n < deals; ++n) {
            detail::deal_heads_up(setup, 0x5EED, static_cast<std::uint64_t>(n), cards.data());
            const std::set<Card> distinct(cards.begin(), cards.begin() + setup.needed);
            ASSERT_EQ(distinct.size(), static_cast<size_t>(setup.needed))
                << c.hero << " deal " << n;
            for (int k = 0; k < setup.needed; ++k) {
                ++seen[static_cast<size_t>(k)][cards[static_cast<size_t>(k)]];
            }
        }
        const double expected = static_cast<double>(deals) / live;
        const double sd = std::sqrt(expected * (1.0 - 1.0 / live));
        for (int k = 0; k < setup.needed; ++k) {
            for (Card card = 0; card < DECK_SIZE; ++card) {
                const bool is_live =
                    std::find(setup.live.begin(), setup.live.end(), card) != setup.live.end();
                const int count = seen[static_cast<size_t>(k)][card];
                if (!is_live) {
                    EXPECT_EQ(count, 0) << c.hero << " dead card " << card_name(card);
                } else {
                    EXPECT_NEAR(count, expected, 5 * sd)
                        << c.hero << " position " << k << " card " << card_name(card);
                }
            }
        }
    }
}

} // namespace
} // namespace feltwise::engine
