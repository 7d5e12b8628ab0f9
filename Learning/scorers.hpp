#pragma once
// The table-driven scorers of a deal (fast_eval.hpp): Hold'em and Omaha. The Monte Carlo loop
// calls them once per deal; the exact enumeration ranks every hand on one board through
// use_board and rank_hole.

#include "cards.hpp"
#include "fast_eval.hpp"
#include "simulation_core.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace feltwise::engine::detail {

// Per card: its rank bit in the 16-bit lane of its suit, plus one in that lane's top three
// bits. Distinct cards never share a rank bit, so the sum over a board holds each suit's rank
// mask in bits 0 to 12 of its lane and the suit's card count (at most 5) in bits 13 to 15.
inline constexpr auto SUIT_LANE = [] {
    std::array<std::uint64_t, DECK_SIZE> lane{};
    for (int c = 0; c < DECK_SIZE; ++c) {
        lane[static_cast<size_t>(c)] = ((1ULL << (c / 4)) + (1ULL << 13)) << (16 * (c % 4));
    }
    return lane;
}();

// FLUSH_BIT[s][c]: the rank bit of card c if its suit is s, else 0; row 4 (no flush suit) is 0.
inline constexpr auto FLUSH_BIT = [] {
    std::array<std::array<std::uint16_t, DECK_SIZE>, 5> bit{};
    for (int c = 0; c < DECK_SIZE; ++c) {
        bit[static_cast<size_t>(c % 4)][static_cast<size_t>(c)] =
            static_cast<std::uint16_t>(1u << (c / 4));
    }
    return bit;
}();

// Ranks hands by table lookups (fast_eval.hpp). A loss is settled by the first opponent who
// beats the hero; the hero is ranked once when the board is complete. The known board cards
// are folded in once; each deal adds only the cards still to come.
class HoldemScorer {
  public:
    explicit HoldemScorer(const Setup& setup) : setup_(setup), t_(fast::tables()) {
        known_ = static_cast<int>(setup.board.size());
        for (int i = 0; i < known_ && i < 4; ++i) {
            const Card card = setup.board[static_cast<size_t>(i)];
            known_board_ =
                i == 0 ? fast::start_board(card) : fast::grow_board(t_, known_board_, card);
            known_lanes_ += SUIT_LANE[card];
        }
        if (setup.missing == 0) {
            // The river card's lane is added by prepare, as a turn board's would be.
            known_ = 4;
            prepare(setup.board.data());
            fixed_hero_ = rank(setup.hero[0], setup.hero[1]);
        }
    }

    // The table row of a board is the one likely cache miss of a deal: fetch the next deal's
    // row while this deal is scored.
    void look_ahead(const Card* runout) {
        if (setup_.missing != 0) {
            const fast::HandClass* row = board_row(runout);
            // A row of 91 entries spans three or four cache lines; any of them may be read.
            __builtin_prefetch(row);
            __builtin_prefetch(row + 32);
            __builtin_prefetch(row + 64);
            __builtin_prefetch(row + fast::PAIR_COUNT - 1);
            ahead_[looked_++ & 1u] = row;
        }
    }

    int operator()(Deal& deal, const Card* runout) {
        fast::HandClass hero = fixed_hero_;
        if (setup_.missing != 0) {
            prepare(runout);
            hero = rank(setup_.hero[0], setup_.hero[1]);
        }
        // Dealing stores cards, which are bytes and so may alias any member: the ranking
        // state is copied to locals, which stay in registers across the deal.
        const Ranking ranking{row_, flush_bit_, t_.flush.data(), &t_.pair, flush_mask_};
        int split = 1;
        const int opponents = setup_.opponents;
        for (int p = 0; p < opponents; ++p) {
            const Card* hole = deal.take<2>();
            const fast::HandClass other = ranking(hole[0], hole[1]);
            if (other > hero) {
                return 0;
            }
            split += other == hero ? 1 : 0;
        }
        return split;
    }

    // Ranking on one complete board (five cards) for the exact enumeration: use_board readies
    // it, rank_hole ranks any two hole cards on it.
    void use_board(const Card* run) {
        row_ = &t_.holdem[static_cast<size_t>(fast::board_index_sorted(fast::sorted_ranks_5(run))) *
                          fast::PAIR_COUNT];
        const std::uint64_t lanes = SUIT_LANE[run[0]] + SUIT_LANE[run[1]] + SUIT_LANE[run[2]] +
                                    SUIT_LANE[run[3]] + SUIT_LANE[run[4]];
        const std::uint64_t three =
            ((lanes >> 15) | ((lanes >> 14) & (lanes >> 13))) & 0x0001000100010001ULL;
        const unsigned suit = three != 0 ? static_cast<unsigned>(std::countr_zero(three)) / 16 : 4;
        flush_bit_ = FLUSH_BIT[suit].data();
        flush_mask_ = three != 0 ? static_cast<unsigned>(lanes >> (16 * (suit & 3))) & 0x1FFFu : 0;
    }

    fast::HandClass rank_hole(const Card* hole) const { return rank(hole[0], hole[1]); }

  private:
    const fast::HandClass* board_row(const Card* run) const {
        fast::GrowingBoard b = known_board_;
        switch (known_) {
        case 0:
            b = fast::grow_board(t_, fast::grow_board(t_, fast::start_board(run[0]), run[1]),
                                 run[2]);
            [[fallthrough]];
        case 3:
            b = fast::grow_board(t_, b, run[3]);
            break;
        default:
            break;
        }
        return &t_.holdem[static_cast<size_t>(fast::finish_board(t_, b, run[4])) *
                          fast::PAIR_COUNT];
    }

    // Readies the ranking of a deal's hands: its row (found by look_ahead when the board is
    // still to come) and the flush suit and mask of its board.
    void prepare(const Card* run) {
        std::uint64_t lanes = known_lanes_;
        switch (known_) { // preflop, flop, turn; a river board comes here once
        case 0:
            lanes += SUIT_LANE[run[0]] + SUIT_LANE[run[1]] + SUIT_LANE[run[2]];
            [[fallthrough]];
        case 3:
            lanes += SUIT_LANE[run[3]];
            [[fallthrough]];
        case 4:
            lanes += SUIT_LANE[run[4]];
            break;
        default:
            break;
        }
        row_ = setup_.missing != 0 ? ahead_[scored_++ & 1u] : board_row(run);
        // Five board cards hold at most one suit three times or more; only that suit can
        // complete a flush with two hole cards. Count >= 3: bit 2 of the count, or bits 1 and 0.
        const std::uint64_t three =
            ((lanes >> 15) | ((lanes >> 14) & (lanes >> 13))) & 0x0001000100010001ULL;
        const unsigned suit = three != 0 ? static_cast<unsigned>(std::countr_zero(three)) / 16 : 4;
        flush_bit_ = FLUSH_BIT[suit].data();
        flush_mask_ = three != 0 ? static_cast<unsigned>(lanes >> (16 * (suit & 3))) & 0x1FFFu : 0;
    }

    // The best class of two hole cards with the board of the deal being scored.
    struct Ranking {
        const fast::HandClass* row;
        const std::uint16_t* flush_bit;
        const fast::HandClass* flush;
        const std::array<std::array<std::uint8_t, 13>, 13>* pair;
        unsigned flush_mask;

        fast::HandClass operator()(Card a, Card b) const {
            const fast::HandClass plain = row[(*pair)[a / 4][b / 4]];
            return std::max(plain, flush[flush_mask | flush_bit[a] | flush_bit[b]]);
        }
    };

    fast::HandClass rank(Card a, Card b) const {
        return Ranking{row_, flush_bit_, t_.flush.data(), &t_.pair, flush_mask_}(a, b);
    }

    const Setup& setup_;
    const fast::Tables& t_;
    int known_ = 0;
    fast::GrowingBoard known_board_;
    std::uint64_t known_lanes_ = 0;
    const fast::HandClass* row_ = nullptr;
    std::array<const fast::HandClass*, 2> ahead_{}; // rows of the deals looked ahead at
    unsigned looked_ = 0;
    unsigned scored_ = 0;
    const std::uint16_t* flush_bit_ = FLUSH_BIT[4].data();
    unsigned flush_mask_ = 0;
    fast::HandClass fixed_hero_ = 0;
};

// Omaha: the best of the 60 two-plus-three hands, with the ten board triples looked up once per
// deal and flushes tried only in the one suit the board holds three times or more.
class OmahaScorer {
  public:
    explicit OmahaScorer(const Setup& setup) : setup_(setup), t_(fast::tables()) {
        if (setup.missing == 0) {
            prepare(setup.board.data());
            fixed_hero_ = rank(setup.hero.data());
        }
    }

    void look_ahead(const Card* /*runout*/) const {} // its tables stay in cache

    int operator()(Deal& deal, const Card* runout) {
        fast::HandClass hero = fixed_hero_;
        if (setup_.missing != 0) {
            prepare(runout);
            hero = rank(setup_.hero.data());
        }
        int split = 1;
        for (int p = 0; p < setup_.opponents; ++p) {
            const fast::HandClass other = rank(deal.take<4>());
            if (other > hero) {
                return 0;
            }
            split += other == hero ? 1 : 0;
        }
        return split;
    }

    // Ranking on one complete board, as HoldemScorer's.
    void use_board(const Card* run) { prepare(run); }
    fast::HandClass rank_hole(const Card* hole) const { return rank(hole); }

  private:
    void prepare(const Card* run) {
        // Triples of the ascending ranks are ascending themselves.
        const auto sorted = fast::sorted_ranks_5(run);
        int n = 0;
        for (size_t a = 0; a < 5; ++a) {
            for (size_t b = a + 1; b < 5; ++b) {
                for (size_t c = b + 1; c < 5; ++c) {
                    rows_[static_cast<size_t>(n++)] =
                        &t_.omaha[static_cast<size_t>(
                                      fast::triple_index_sorted(sorted[a], sorted[b], sorted[c])) *
                                  fast::PAIR_COUNT];
                }
            }
        }
        // The suit the board holds three times or more (at most one), found from the summed
        // suit lanes without branching on each card, and the triples of its ranks.
        const std::uint64_t lanes = SUIT_LANE[run[0]] + SUIT_LANE[run[1]] + SUIT_LANE[run[2]] +
                                    SUIT_LANE[run[3]] + SUIT_LANE[run[4]];
        const std::uint64_t three =
            ((lanes >> 15) | ((lanes >> 14) & (lanes >> 13))) & 0x0001000100010001ULL;
        flush_triples_ = 0;
        flush_suit_ = 4;
        if (three != 0) {
            flush_suit_ = static_cast<unsigned>(std::countr_zero(three)) / 16;
            const unsigned suited = static_cast<unsigned>(lanes >> (16 * flush_suit_)) & 0x1FFFu;
            std::array<unsigned, 5> bits{};
            int k = 0;
            for (unsigned rest = suited; rest != 0; rest &= rest - 1) {
                bits[static_cast<size_t>(k++)] = rest & (0u - rest);
            }
            for (int a = 0; a < k; ++a) {
                for (int b = a + 1; b < k; ++b) {
                    for (int c = b + 1; c < k; ++c) {
                        triple_masks_[static_cast<size_t>(flush_triples_++)] =
                            bits[static_cast<size_t>(a)] | bits[static_cast<size_t>(b)] |
                            bits[static_cast<size_t>(c)];
                    }
                }
            }
        }
    }

    fast::HandClass rank(const Card* hole) const {
        std::array<std::uint8_t, 6> pairs{};
        int n = 0;
        for (int a = 0; a < 4; ++a) {
            for (int b = a + 1; b < 4; ++b) {
                pairs[static_cast<size_t>(n++)] = t_.pair[hole[a] / 4][hole[b] / 4];
            }
        }
        fast::HandClass best = 0;
        for (const fast::HandClass* row : rows_) {
            for (std::uint8_t pair : pairs) {
                best = std::max(best, row[pair]);
            }
        }
        if (flush_triples_ > 0) {
            // With two suited hole cards or more, every hole pair against every suited board
            // triple, without branching on each card's suit: a card of another suit adds no
            // bit, and a mask of fewer than five ranks has no flush (class 0).
            const std::uint16_t* bit = FLUSH_BIT[flush_suit_].data();
            const unsigned h0 = bit[hole[0]];
            const unsigned h1 = bit[hole[1]];
            const unsigned h2 = bit[hole[2]];
            const unsigned h3 = bit[hole[3]];
            const int suited = (h0 != 0) + (h1 != 0) + (h2 != 0) + (h3 != 0);
            if (suited < 2) {
                return best;
            }
            const std::array<unsigned, 6> pair_masks{h0 | h1, h0 | h2, h0 | h3,
                                                     h1 | h2, h1 | h3, h2 | h3};
            for (int j = 0; j < flush_triples_; ++j) {
                const unsigned triple = triple_masks_[static_cast<size_t>(j)];
                for (unsigned pair_mask : pair_masks) {
                    best = std::max(best, t_.flush[pair_mask | triple]);
                }
            }
        }
        return best;
    }

    const Setup& setup_;
    const fast::Tables& t_;
    std::array<const fast::HandClass*, 10> rows_{};
    unsigned flush_suit_ = 4;
    std::array<unsigned, 10> triple_masks_{};
    int flush_triples_ = 0;
    fast::HandClass fixed_hero_ = 0;
};

} // namespace feltwise::engine::detail
