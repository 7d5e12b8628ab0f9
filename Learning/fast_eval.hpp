#pragma once
// Table-driven hand ranking for the simulation's inner loop.
//
// Every five-card hand falls into one of 7,462 equivalence classes; a class number (1 to 7462,
// higher is better, 0 for "no hand") orders hands exactly as HandScore does. The tables map
// rank multisets to classes, so a hand is ranked by a couple of loads instead of a search:
//
//   holdem[board5 * 91 + pair]  best non-flush class of two hole ranks with five board ranks
//   omaha[triple * 91 + pair]   non-flush class of two hole ranks with three board ranks
//   flush[mask]                 best flush or straight-flush class of a 13-bit rank mask
//
// A multiset of ranks is numbered by the combinatorial number system (ranks sorted ascending,
// r0 <= r1 <= ...; index = C(r0,1) + C(r1+1,2) + C(r2+2,3) + ...), so every index is computed
// directly, with no hashing. With seven cards a flush rules out quads and full houses, so the
// Hold'em rank is the larger of the non-flush and flush entries. The tables (about 1.2 MB) are
// built once, on first use, from the rank counts; the tests prove them against the reference
// evaluator on every five- and seven-card hand.

#include "cards.hpp"
#include "evaluator.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace feltwise::engine::fast {

using HandClass = std::uint16_t;

inline constexpr int PAIR_COUNT = 91;    // multisets of 2 ranks
inline constexpr int TRIPLE_COUNT = 455; // multisets of 3 ranks
inline constexpr int BOARD_COUNT = 6188; // multisets of 5 ranks
inline constexpr int CLASS_COUNT = 7462;

struct Tables {
    std::vector<HandClass> holdem; // BOARD_COUNT x PAIR_COUNT
    std::vector<HandClass> omaha;  // TRIPLE_COUNT x PAIR_COUNT
    std::array<HandClass, 8192> flush{};
    std::array<std::array<std::uint8_t, 13>, 13> pair{}; // pair index of two ranks (0 to 12)
    std::vector<std::uint32_t> class_code;               // class -> HandScore::code()
    // Growing a rank multiset by one rank, for sizes 1 to 4: entry GROW_AT[k] + 13 * i + r is
    // the index of multiset i (of size k) plus rank r, times 13 while the new size is under 5.
    std::vector<std::uint16_t> grow;
};

inline constexpr std::array<int, 5> GROW_AT = {0, 0, 13 * 13, 13 * 13 + 91 * 13,
                                               13 * 13 + 91 * 13 + 455 * 13};

// A rank multiset being grown to the five board ranks: `scaled` is 13 times the index of the
// ranks so far, `size` their number (1 to 4).
struct GrowingBoard {
    unsigned scaled = 0;
    int size = 0;
};

inline GrowingBoard start_board(Card card) {
    return {13u * (card / 4u), 1};
}

inline GrowingBoard grow_board(const Tables& t, GrowingBoard b, Card card) {
    return {
        t.grow[static_cast<size_t>(GROW_AT[static_cast<size_t>(b.size)]) + b.scaled + card / 4u],
        b.size + 1};
}

// board_index of four grown ranks and one more card, with no sorting: four small-table loads.
inline int finish_board(const Tables& t, GrowingBoard b, Card card) {
    return t.grow[static_cast<size_t>(GROW_AT[4]) + b.scaled + card / 4u];
}

// The tables, built on first use (thread-safe).
const Tables& tables();

// Multiset indices of ranks 0 (deuce) to 12 (ace), in any order.
int triple_index(int a, int b, int c);
int board_index(int a, int b, int c, int d, int e);

// The ranks of five cards in ascending order. Branch-free, since random cards would make every
// comparison of a sorting network a coin toss for the branch predictor: each card's place is
// the number of cards of lower rank (nibble counts of all five, summed by one multiplication)
// plus the number of earlier cards of its own rank.
inline std::array<int, 5> sorted_ranks_5(const Card* cards) {
    std::uint64_t all = 0;
    for (int i = 0; i < 5; ++i) {
        all += 1ULL << (4 * (cards[i] / 4));
    }
    std::uint64_t seen = 0;
    std::array<int, 5> sorted{};
    for (int i = 0; i < 5; ++i) {
        const unsigned shift = 4u * (cards[i] / 4u);
        const std::uint64_t below = all & ((1ULL << shift) - 1);
        // Nibbles hold at most 5 in all, so the sum reaches the top nibble without carries.
        const auto place = static_cast<unsigned>((below * 0x1111111111111111ULL) >> 60) +
                           static_cast<unsigned>((seen >> shift) & 0xFu);
        seen += 1ULL << shift;
        sorted[place & 7u] = cards[i] / 4;
    }
    return sorted;
}

// Multiset terms C(r + i, i + 1) of the rank r at sorted place i.
inline constexpr auto MULTISET_TERM = [] {
    std::array<std::array<std::uint16_t, 13>, 5> term{};
    for (int i = 0; i < 5; ++i) {
        for (int r = 0; r < 13; ++r) {
            // C(r + i, i + 1) by the product formula, exact at every step.
            std::uint32_t c = 1;
            for (int k = 1; k <= i + 1; ++k) {
                c = c * static_cast<std::uint32_t>(r + i + 1 - k) / static_cast<std::uint32_t>(k);
            }
            term[static_cast<size_t>(i)][static_cast<size_t>(r)] = static_cast<std::uint16_t>(c);
        }
    }
    return term;
}();

// board_index of five ascending ranks.
inline int board_index_sorted(const std::array<int, 5>& s) {
    int index = 0;
    for (size_t i = 0; i < 5; ++i) {
        index += MULTISET_TERM[i][static_cast<size_t>(s[i])];
    }
    return index;
}

// triple_index of three ascending ranks.
inline int triple_index_sorted(int a, int b, int c) {
    return MULTISET_TERM[0][static_cast<size_t>(a)] + MULTISET_TERM[1][static_cast<size_t>(b)] +
           MULTISET_TERM[2][static_cast<size_t>(c)];
}

// The class of the best hand, for any valid distinct cards.
HandClass rank_5(const Card* cards);
HandClass rank_7(const Card* cards);
HandClass rank_omaha(const Card* hole, const Card* board);

// The HandScore of a class.
HandScore score_of(HandClass hand_class);

} // namespace feltwise::engine::fast
