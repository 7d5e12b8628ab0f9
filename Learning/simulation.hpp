#pragma once
// Monte Carlo equity of the hero's hand against random opponent hands.
//
// Each deal draws distinct cards uniformly from the live deck (the deck without the hero's and
// the board's cards): the board's run-out first, then each opponent's hole cards. The hero's
// share of the pot is counted as a win, a loss, or a split among w equal best hands that gives
// 1/w to ties and (w-1)/w to losses.
//
// Randomness: a run starts from one base draw. A seeded run (SimulationOptions::seed) takes it
// from a generator of its own seeded with that seed, so it is reproducible even while other runs
// draw at the same time, and leaves the process-wide generator alone; an unseeded run takes it
// from the process-wide generator (behind a mutex). Every deal's cards follow from the base
// draw and the deal's number (simulation_core.hpp), so a result depends only on the base draw
// and the input, never on the number of threads.

#include "platform/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::engine {

struct SimulationResult {
    int iterations = 0; // deals dealt (for an exact count: the deals asked)
    double win_pct = 0.0;
    double tie_pct = 0.0;
    double loss_pct = 0.0;
    double equity_pct = 0.0;
    // How the figures were found: "monte_carlo" (deals drawn at random) or "exact" (every
    // outcome counted once).
    std::string method = "monte_carlo";
    std::int64_t outcomes = 0; // deals dealt or outcomes counted
    // The standard error of equity_pct in percentage points (0 for an exact count).
    double std_error_pct = 0.0;

    // The result as a JSON object, keys in the order above.
    ordered_json to_json() const;

    bool operator==(const SimulationResult&) const = default;
};

// Seeds the process-wide generator; the same seed with the same input gives the same result.
void seed_generator(std::uint64_t seed);

// One draw of the process-wide generator.
std::uint64_t draw_from_generator();

// The base draw of a run seeded with `seed`: the first draw of a generator of the run's own,
// seeded with it. Equal to draw_from_generator() right after seed_generator(seed), so a run
// seeded either way deals the same cards.
std::uint64_t base_draw_for_seed(std::uint64_t seed);

// Fails with "Street '{street}' expects {expected} board cards, got {actual}." unless the board
// holds the street's number of cards. The street must be a street name.
void validate_street_board(std::string_view street, const std::vector<std::string>& board);

// The most players a run takes (the front ends take 2 to 10 as well): ten seats, which fit
// the deck in Omaha too (10 x 4 + 5 cards).
inline constexpr int MAX_PLAYERS = 10;

// Equity of `hero` (2 cards, or 4 with variant "omaha") with `board` (0 to 5 cards) against
// players - 1 random hands over `iterations` deals, or counted exactly when the spot is small
// (SimulationOptions::exact_budget). Throws InputError with
// "Invalid card in hand/board: {card}", "Players must be at least 2.", "Players must be at most
// 10.", "Iterations must be at least 1." or "Not enough cards for the requested simulation.".
SimulationResult run_simulation(const std::vector<std::string>& hero,
                                const std::vector<std::string>& board, int players, int iterations,
                                std::string_view variant);

// The work up to which a spot is counted exactly by default, in units of about one Hold'em hand
// ranked on one board: each such count takes less time than 15,000 deals of the same spot took
// on the general dealer (bench/engine_bench, BM_exact). Heads-up Hold'em now deals on a faster
// path of its own, so its flop count takes about twice a 15,000-deal run there; it stays exact
// by default, since an exact figure in under half a millisecond is worth that.
inline constexpr std::int64_t DEFAULT_EXACT_BUDGET = 250000;

// How a run may use the machine (results never depend on it) and where its randomness starts.
struct SimulationOptions {
    int threads = 0; // 0: all cores for runs above PARALLEL_THRESHOLD deals, else one
    // The run's own seed (see base_draw_for_seed); none draws from the process-wide generator.
    std::optional<std::uint64_t> seed;
    // A spot whose exact count costs at most this (DEFAULT_EXACT_BUDGET's units) is counted
    // exactly, on every core the run may use, whatever the number of deals asked; 0 never.
    std::int64_t exact_budget = DEFAULT_EXACT_BUDGET;
    // Deals stop at the first whole round of blocks whose standard error of the equity is at
    // most this many points, or at `iterations`; none runs every deal asked.
    std::optional<double> precision;
    // The opponents' ranges (range.hpp): none, every opponent random; one text, every opponent
    // holds it; players - 1 texts, one per opponent in seat order. Any other count, a range
    // other than random in Omaha, or ranges that leave no hand beside the known cards fail
    // with InputError (code INVALID_RANGE); see range_simulation.hpp for the deals.
    std::vector<std::string> ranges;
};
inline constexpr int PARALLEL_THRESHOLD = 50000;
// The deals of a run that asks for no count (every front end's default), the fewest deals a
// front end runs (a smaller count asked runs this many), and the deals the front ends allow a
// run with a target precision when no count is given.
inline constexpr int DEFAULT_ITERATIONS = 15000;
inline constexpr int MIN_ITERATIONS = 100;
inline constexpr int PRECISION_MAX_ITERATIONS = 10000000;
// The cost of an exact count above which it runs on every core (when threads is 0).
inline constexpr std::int64_t EXACT_PARALLEL_THRESHOLD = 50000;

SimulationResult run_simulation(const std::vector<std::string>& hero,
                                const std::vector<std::string>& board, int players, int iterations,
                                std::string_view variant, const SimulationOptions& options);

// The outcomes an exact count of the spot would count (saturating at the largest int64), for
// a valid spot; the same checks as run_simulation.
std::int64_t exact_outcome_count(const std::vector<std::string>& hero,
                                 const std::vector<std::string>& board, int players,
                                 std::string_view variant);

// The same run with the straightforward evaluator of evaluator.hpp scoring every hand of every
// deal; kept as the reference that run_simulation must match exactly for the same seed.
SimulationResult run_simulation_reference(const std::vector<std::string>& hero,
                                          const std::vector<std::string>& board, int players,
                                          int iterations, std::string_view variant,
                                          std::optional<std::uint64_t> seed = std::nullopt);

} // namespace feltwise::engine
