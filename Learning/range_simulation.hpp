#pragma once
// Equity against opponents who hold ranges (range.hpp).
//
// The deal's distribution: a joint assignment of combos to the opponents who hold a range is
// dealt with probability proportional to the product of its weights, over the assignments whose
// combos share no card with each other, the hero or the board; the run-out and the random
// opponents' hands are then dealt uniformly from the cards left. Monte Carlo deals draw the
// assignment exactly and never wait on a rejection loop without end:
//   one range      a draw by the combos' weights, the known cards removed beforehand;
//   two or more    the first two seats exactly (the first by its weight times the second's weight
//                  left beside it, the second among its combos that miss the first's cards), the
//                  others by their weights, the whole draw made again if they collide.
//   many narrow    when trial proposals before the run are accepted less than 1 time in 256
//                  (nine opponents on "top 15%"), seat after seat among the combos left, each
//                  deal then counted with its importance weight (the product of the weight
//                  shares left to each seat): a weighted mean over independent deals, whose
//                  standard error is the ratio estimator's.
// A range that holds no combo beside the known cards, or ranges that cannot all be dealt at
// once, fail before any deal. Randomness is counter-based as in simulation_core.hpp: a deal's
// cards depend only on the run's draw and the deal's number. A small spot with no random
// opponent is counted exactly instead (run_range_exact).

#include "range.hpp"
#include "simulation_core.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::engine::detail {

// A draw by whole-number weights in constant time: Walker's alias method, built exactly in
// integers. Bucket b is uniform over the n buckets and r over [0, total); the draw is b when
// r < keep[b], else other[b]. Bucket b holds n * weight(b) / total of its own share, so each
// entry comes out with probability weight / total exactly.
struct AliasTable {
    std::uint64_t total = 0;
    std::vector<std::uint64_t> keep;
    std::vector<std::uint32_t> other;
    std::uint64_t threshold = 0; // 2^64 mod (n * total): lower final fractions are drawn again

    // The weights (at least one above 0) with n * total below 2^64.
    void build(const std::vector<std::uint64_t>& weights);
};

// One opponent's range beside the known cards: its combos of weight above 0, each weight
// divided by the range's common divisor (the same draw, smaller numbers).
struct RangeSeat {
    std::string text;
    std::vector<std::uint64_t> masks; // the combo's two cards as bits of the deck
    std::vector<std::array<Card, 2>> cards;
    std::vector<std::uint64_t> weights;
    std::vector<std::uint64_t> cumulative; // weights summed up to and including each combo
    std::uint64_t total = 0;
    AliasTable alias;                                   // the combos by weight
    std::array<std::uint64_t, COMBO_COUNT> weight_of{}; // by combo_index, 0 when absent
    std::array<std::uint64_t, DECK_SIZE> card_weight{}; // weight of the combos holding a card
};

// The opponents of a run with ranges: those holding a range (in seat order) and the number
// dealt random hands after them.
struct RangePlan {
    std::vector<RangeSeat> seats;
    int random_opponents = 0;
    // With two seats or more: the first seat's combos by weight times the second seat's
    // weight left beside them (the first seat's exact share when only two hold ranges).
    std::vector<std::uint64_t> pair_weights;
    std::uint64_t pair_total = 0;
    AliasTable pair_alias;
    // Deals drawn seat after seat and counted with importance weights (see above).
    bool weighted = false;
};

// The ranges of a run against its known cards; nothing when every opponent is random (the run
// then deals as one without ranges). Checks as validate_ranges, then fails with "Range '{text}'
// holds no hand once the known cards are removed." (INVALID_RANGE) for a range with no combo
// left, or, naming the last range, when the ranges cannot all be dealt at once.
std::optional<RangePlan> plan_ranges(const Setup& setup, const std::vector<std::string>& ranges,
                                     std::string_view variant);

// The run as run_simulation's: counted exactly when range_exact_cost is within the options'
// exact_budget, else `iterations` deals (or to the target precision). Heads-up against one
// range deals on a path of its own (one word per deal, as headsup.hpp's dealer).
SimulationResult run_range_simulation(const Setup& setup, const RangePlan& plan, int iterations,
                                      std::uint64_t base, const SimulationOptions& options);

// The work of the exact count (exact_cost's units: hands ranked, plus joint assignments
// visited), or nothing for a spot not counted exactly: random opponents beside the ranges, or
// weights whose products could outgrow the 64-bit counters.
std::optional<std::int64_t> range_exact_cost(const Setup& setup, const RangePlan& plan);

// Every run-out times every joint assignment of combos, counted with the product of the
// combos' weights (range_exact.cpp), on `threads` threads; the counts do not depend on them.
Tally run_range_exact(const Setup& setup, const RangePlan& plan, int threads);

} // namespace feltwise::engine::detail
