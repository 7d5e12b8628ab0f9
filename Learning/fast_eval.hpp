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

inline constexpr int PAIR_COUNT = 91;     // multisets of 2 ranks
inline constexpr int TRIPLE_COUNT = 455;  // multisets of 3 ranks
inline constexpr int BOARD_COUNT = 6188;  // multisets of 5 ranks
inline constexpr int CLASS_COUNT = 7462;

struct Tables {
    std::vector<HandClass> holdem; // BOARD_COUNT x PAIR_COUNT
    std::vector<HandClass> omaha;  // TRIPLE_COUNT x PAIR_COUNT
    std::array<HandClass, 8192> flush{};
    std::array<std::array<std::uint8_t, 13>, 13> pair{}; // pair index of two ranks (0 to 12)
    std::vector<std::uint32_t> class_code;               // class -> HandScore::code()
};

// The tables, built on first use (thread-safe).
const Tables& tables();

// Multiset indices of ranks 0 (deuce) to 12 (ace), in any order.
int triple_index(int a, int b, int c);
int board_index(int a, int b, int c, int d, int e);

// The class of the best hand, for any valid distinct cards.
HandClass rank_5(const Card* cards);
HandClass rank_7(const Card* cards);
HandClass rank_omaha(const Card* hole, const Card* board);

// The HandScore of a class.
HandScore score_of(HandClass hand_class);

} // namespace feltwise::engine::fast
