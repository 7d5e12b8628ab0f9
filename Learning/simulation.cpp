/*
 * Works out the hero's equity by checking the input into a Setup and then taking one of three
 * routes: range deals, an exact count of every outcome, or Monte Carlo deals split into numbered
 * blocks. Each run takes a single base draw, either from a generator seeded for that run or from a
 * shared generator guarded by a mutex. Each block's deals follow from that draw and the block's
 * first deal number, so block tallies can be computed on any thread and summed in block order. The
 * resulting Tally becomes percentages plus a standard error, and the reference run repeats the
 * Monte Carlo path on one thread with the straightforward evaluator.
 */
#include "simulation.hpp"

#include "evaluator.hpp"
#include "exact.hpp"
#include "fast_eval.hpp"
#include "headsup.hpp"
#include "platform/errors.hpp"
#include "platform/real_format.hpp"
#include "range_simulation.hpp"
#include "scorers.hpp"
#include "simulation_core.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

namespace feltwise::engine {

ordered_json SimulationResult::to_json() const {
    ordered_json out = ordered_json::object();
    out["iterations"] = iterations;
    out["win_pct"] = win_pct;
    out["tie_pct"] = tie_pct;
    out["loss_pct"] = loss_pct;
    out["equity_pct"] = equity_pct;
    out["method"] = method;
    out["outcomes"] = outcomes;
    out["std_error_pct"] = std_error_pct;
    return out;
}

namespace {

// Serializes every use of the shared engine; seed_generator and draw_from_generator both lock it
// before calling generator().
std::mutex generator_mutex;

// A function-local static, so the engine is built on the first call and seeded once from
// random_device; seed_generator can reseed it later.
std::mt19937_64& generator() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

} // namespace

void seed_generator(std::uint64_t seed) {
    const std::lock_guard lock(generator_mutex);
    generator().seed(seed);
}

std::uint64_t draw_from_generator() {
    const std::lock_guard lock(generator_mutex);
    return generator()();
}

std::uint64_t base_draw_for_seed(std::uint64_t seed) {
    // A local engine needs no lock and leaves the shared engine's sequence untouched.
    std::mt19937_64 own{seed};
    return own();
}

namespace {

// An unseeded run advances the shared engine by one draw, which changes what the next unseeded run
// receives.
std::uint64_t base_draw(const std::optional<std::uint64_t>& seed) {
    return seed ? base_draw_for_seed(*seed) : draw_from_generator();
}

} // namespace

void validate_street_board(std::string_view street, const std::vector<std::string>& board) {
    // A street that street_board_count does not recognise yields nullopt and so expects 0 cards;
    // any non-empty board then fails the check.
    const int expected = street_board_count(street).value_or(0);
    if (static_cast<int>(board.size()) != expected) {
        throw InputError("Street '" + std::string(street) + "' expects " +
                             std::to_string(expected) + " board cards, got " +
                             std::to_string(board.size()) + ".",
                         "INVALID_BOARD_COUNT");
    }
}

namespace {

// A run needs at least one deal: its percentages divide by the count.
void check_iterations(int iterations) {
    if (iterations < 1) {
        throw InputError("Iterations must be at least 1.", "INVALID_ITERATIONS");
    }
}

} // namespace

namespace detail {

// Checks run in this order: card syntax, then players below 2, then the card count, then players
// above MAX_PLAYERS. For example, 11 Hold'em players preflop need 10 x 2 + 5 = 25 of 50 live
// cards, so they pass the card check and then fail the player limit.
Setup make_setup(const std::vector<std::string>& hero, const std::vector<std::string>& board,
                 int players, std::string_view variant) {
    Setup setup;
    std::array<bool, DECK_SIZE> dead{};
    auto take = [&](const std::vector<std::string>& cards, std::vector<Card>& out) {
        for (const auto& card : cards) {
            const auto index = card_index(card);
            if (!index) {
                throw InputError("Invalid card in hand/board: " + card, "INVALID_CARD");
            }
            dead[*index] = true;
            out.push_back(*index);
        }
    };
    take(hero, setup.hero);
    take(board, setup.board);
    // Builds the live deck in ascending card index. live_deck is written at live.size() before
    // each push, so the array and the vector keep the same order.
    for (int i = 0; i < DECK_SIZE; ++i) {
        if (!dead[static_cast<size_t>(i)]) {
            setup.live_deck[setup.live.size()] = static_cast<Card>(i);
            setup.live.push_back(static_cast<Card>(i));
        }
    }
    if (players < 2) {
        throw InputError("Players must be at least 2.", "INVALID_PLAYERS");
    }
    // Any variant other than "omaha" is scored as Hold'em.
    setup.omaha = variant == "omaha";
    setup.hole = hole_cards_for(variant);
    // This goes negative when the board has more than five cards, and the check below rejects
    // that.
    setup.missing = 5 - static_cast<int>(setup.board.size());
    // In 64 bits: a player count near the largest int would overflow the product.
    const std::int64_t needed = static_cast<std::int64_t>(players - 1) * setup.hole + setup.missing;
    // For example, six Hold'em players on a flop need 5 x 2 + 2 = 12 of the 47 live cards.
    if (setup.missing < 0 || needed > static_cast<std::int64_t>(setup.live.size())) {
        throw InputError("Not enough cards for the requested simulation.", "NOT_ENOUGH_CARDS");
    }
    // The split tally holds up to MAX_PLAYERS equal best hands.
    if (players > MAX_PLAYERS) {
        throw InputError("Players must be at most " + std::to_string(MAX_PLAYERS) + ".",
                         "INVALID_PLAYERS");
    }
    setup.opponents = players - 1;
    // The narrowing is lossless because needed is at most live.size().
    setup.needed = static_cast<int>(needed);
    return setup;
}

// The standard error of the mean pot share of `deals` deals, in points: the share is 1 for a
// win, 1/w for a split among w and 0 for a loss, and its variance is estimated from the tally.
double standard_error_pct(const Tally& tally, double deals) {
    // With fewer than two deals there is no sample variance, so the error is reported as 0.
    if (deals < 2) {
        return 0.0;
    }
    // A win adds 1 to both sums, a w-way split adds 1/w and 1/w², and a loss adds nothing. For
    // example, 10 deals with 4 wins, 2 two-way splits and 4 losses give sum 5 and sum_sq 4.5, so
    // variance = (4.5 - 2.5) / 9 ≈ 0.222 and the error is about 14.9 points.
    double sum = static_cast<double>(tally.wins);
    double sum_sq = sum;
    for (size_t w = 2; w < tally.splits.size(); ++w) {
        const auto n = static_cast<double>(tally.splits[w]);
        sum += n / static_cast<double>(w);
        sum_sq += n / static_cast<double>(w * w);
    }
    const double mean = sum / deals;
    // The clamp absorbs a small negative value that rounding can produce when every share is
    // equal.
    const double variance = std::max(0.0, (sum_sq - deals * mean * mean) / (deals - 1));
    return std::sqrt(variance / deals) * 100.0;
}

namespace {

// The percentages of a tally over `n` outcomes.
SimulationResult make_result_over(const Tally& tally, double n) {
    // A w-way split counts 1/w as a tie and (w-1)/w as a loss, so unrounded wins, ties and losses
    // add up to n; a three-way split, for instance, adds 1/3 to ties and 2/3 to losses.
    double tie_share = 0.0;
    double split_losses = 0.0;
    for (size_t w = 2; w < tally.splits.size(); ++w) {
        const auto split = static_cast<double>(tally.splits[w]);
        tie_share += split / static_cast<double>(w);
        split_losses += split * static_cast<double>(w - 1) / static_cast<double>(w);
    }
    const double wins = static_cast<double>(tally.wins);
    const double losses = static_cast<double>(tally.losses) + split_losses;
    SimulationResult result;
    result.win_pct = round_percent(wins / n * 100.0);
    result.tie_pct = round_percent(tie_share / n * 100.0);
    result.loss_pct = round_percent(losses / n * 100.0);
    // Equity is computed from the unrounded sums, so it can differ slightly from win_pct +
    // tie_pct.
    result.equity_pct = round_percent((wins + tie_share) / n * 100.0);
    return result;
}

} // namespace

// On this path each deal is one outcome, so iterations serves as both the divisor and the outcome
// count.
SimulationResult make_result(const Tally& tally, int iterations) {
    SimulationResult result = make_result_over(tally, iterations);
    result.iterations = iterations;
    result.outcomes = iterations;
    result.std_error_pct = round_percent(standard_error_pct(tally, iterations));
    return result;
}

SimulationResult make_exact_result(const Tally& tally, int iterations) {
    // The total sums every slot of the tally, so the percentages are taken over the outcomes
    // actually counted rather than the deals asked.
    std::uint64_t total = tally.wins + tally.losses;
    for (auto split : tally.splits) {
        total += split;
    }
    SimulationResult result = make_result_over(tally, static_cast<double>(total));
    // The deals asked stay in iterations, so that a reader of the first five members sees
    // what it asked for; outcomes holds the count.
    result.iterations = iterations;
    result.method = "exact";
    result.outcomes = static_cast<std::int64_t>(total);
    result.std_error_pct = 0.0;
    return result;
}

namespace {

// Scores every hand of a deal with the straightforward evaluator.
class ReferenceScorer {
  public:
    // Holds a reference, so the Setup has to outlive the scorer.
    explicit ReferenceScorer(const Setup& setup) : setup_(setup) {}

    void look_ahead(const Card* /*runout*/) const {}

    // Returns 0 when any opponent beats the hero, otherwise the number of equal best hands
    // including the hero, with 1 meaning an outright win. For example, a tie with one opponent and
    // a lower second opponent returns 2. Every opponent's hole cards are taken from the deal even
    // after the hero is already beaten.
    int operator()(Deal& deal, const Card* runout) const {
        // Every hand of the deal is scored afresh, as the straightforward method does.
        const HandScore hero = score(setup_.hero.data(), runout);
        HandScore best_other;
        int split = 1;
        for (int p = 0; p < setup_.opponents; ++p) {
            const HandScore other = score(deal.take_hole(setup_.hole), runout);
            best_other = std::max(best_other, other);
            if (other == hero) {
                ++split;
            }
        }
        if (best_other > hero) {
            return 0;
        }
        return split;
    }

  private:
    // The runout is read as five board cards; Hold'em joins them with the two hole cards for the
    // 7-card evaluator.
    HandScore score(const Card* hole, const Card* runout) const {
        if (setup_.omaha) {
            return evaluate_omaha_cards(hole, runout);
        }
        const std::array<Card, 7> seven{hole[0],   hole[1],   runout[0], runout[1],
                                        runout[2], runout[3], runout[4]};
        return evaluate_7_cards(seven.data());
    }

    const Setup& setup_;
};

} // namespace
} // namespace detail

SimulationResult run_simulation_reference(const std::vector<std::string>& hero,
                                          const std::vector<std::string>& board, int players,
                                          int iterations, std::string_view variant,
                                          std::optional<std::uint64_t> seed) {
    // Like run_simulation, this checks input and takes the base draw, but it never counts exactly,
    // uses no ranges and runs on the calling thread only.
    check_iterations(iterations);
    const detail::Setup setup = detail::make_setup(hero, board, players, variant);
    const std::uint64_t base = base_draw(seed);
    // Heads-up Hold'em must follow the dealing order of run_simulation's heads-up path, or this
    // reference run would deal different cards.
    if (detail::heads_up_holdem(setup)) { // dealt by the heads-up path's dealer
        return detail::make_result(detail::run_heads_up_reference(setup, base, iterations),
                                   iterations);
    }
    detail::ReferenceScorer scorer(setup);
    detail::Tally total;
    const std::int64_t blocks = detail::block_count(iterations);
    for (std::int64_t block = 0; block < blocks; ++block) {
        // block * BLOCK_DEALS is the first deal number of the block, the same numbering run_blocks
        // uses, which keeps the two paths' cards identical.
        total.add(detail::run_block(setup, base,
                                    static_cast<std::uint64_t>(block) * detail::BLOCK_DEALS,
                                    detail::block_deals(iterations, block), scorer));
    }
    return detail::make_result(total, iterations);
}

namespace {

// Runs blocks [first, last) of a run on `threads` threads; each block's tally depends only on
// the run's draw and the block's index, so the sum does not depend on the number of threads.
template <class Scorer>
detail::Tally run_blocks(const detail::Setup& setup, std::uint64_t base, int iterations,
                         std::int64_t first, std::int64_t last, int threads) {
    const std::int64_t blocks = last - first;
    // There is one slot per block, indexed by position, so the final sum runs in block order
    // whichever thread filled each slot.
    std::vector<detail::Tally> tallies(static_cast<size_t>(std::max<std::int64_t>(blocks, 0)));
    // Workers claim block positions through next++ until the counter passes the block count.
    std::atomic<std::int64_t> next{0};
    auto work = [&] {
        // Each worker builds its own Scorer, so no scorer state is shared between threads.
        Scorer scorer(setup);
        for (std::int64_t i = next++; i < blocks; i = next++) {
            const std::int64_t block = first + i;
            tallies[static_cast<size_t>(i)] = detail::run_block(
                setup, base, static_cast<std::uint64_t>(block) * detail::BLOCK_DEALS,
                detail::block_deals(iterations, block), scorer);
        }
    };
    // This clamps the thread count to between 1 and the number of blocks; 8 threads asked for 3
    // blocks, for example, start only 3.
    threads =
        static_cast<int>(std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(blocks, 1)));
    std::vector<std::jthread> pool;
    for (int i = 1; i < threads; ++i) {
        pool.emplace_back(work);
    }
    // The calling thread works as well. Clearing the pool joins every jthread before the tallies
    // are read.
    work();
    pool.clear();
    detail::Tally total;
    for (const auto& tally : tallies) {
        total.add(tally);
    }
    return total;
}

int all_cores() {
    // hardware_concurrency may report 0, so the count never drops below 1.
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

// Deals of the first round of a run with a target precision; each later round doubles the
// deals so far. Rounds hold whole blocks, so a run that stops after n deals counts exactly the
// deals of an n-deal run with the same draw.
constexpr std::int64_t FIRST_ROUND_BLOCKS = 4;

template <class Scorer>
SimulationResult run_deals(const detail::Setup& setup, std::uint64_t base, int iterations,
                           int threads, const std::optional<double>& precision) {
    const std::int64_t blocks = detail::block_count(iterations);
    if (!precision) {
        return detail::make_result(run_blocks<Scorer>(setup, base, iterations, 0, blocks, threads),
                                   iterations);
    }
    detail::Tally total;
    std::int64_t done = 0;
    // Rounds grow by doubling. With 20 blocks, for example, they cover 4, then 4, then 8, then the
    // remaining 4.
    std::int64_t round = std::min(blocks, FIRST_ROUND_BLOCKS);
    for (;;) {
        total.add(run_blocks<Scorer>(setup, base, iterations, done, done + round, threads));
        done += round;
        const int deals =
            static_cast<int>(std::min<std::int64_t>(iterations, done * detail::BLOCK_DEALS));
        SimulationResult result = detail::make_result(total, deals);
        // The returned result counts only the deals actually run, which can be fewer than asked.
        if (done >= blocks || detail::standard_error_pct(total, deals) <= *precision) {
            return result;
        }
        round = std::min(blocks - done, done);
    }
}

} // namespace

std::int64_t exact_outcome_count(const std::vector<std::string>& hero,
                                 const std::vector<std::string>& board, int players,
                                 std::string_view variant) {
    return detail::exact_outcomes(detail::make_setup(hero, board, players, variant));
}

SimulationResult run_simulation(const std::vector<std::string>& hero,
                                const std::vector<std::string>& board, int players, int iterations,
                                std::string_view variant) {
    // The default options keep DEFAULT_EXACT_BUDGET, so even this overload can return an exact
    // count.
    return run_simulation(hero, board, players, iterations, variant, SimulationOptions{});
}

SimulationResult run_simulation(const std::vector<std::string>& hero,
                                const std::vector<std::string>& board, int players, int iterations,
                                std::string_view variant, const SimulationOptions& options) {
    check_iterations(iterations);
    // Writing the test as a negation rejects NaN as well as zero and negative values.
    if (options.precision && !(*options.precision > 0.0)) {
        throw InputError("Precision must be above 0.", "INVALID_PRECISION");
    }
    const detail::Setup setup = detail::make_setup(hero, board, players, variant);
    // Drawn even when the spot is counted exactly, so that the runs after it deal as before.
    const std::uint64_t base = base_draw(options.seed);
    if (!options.ranges.empty()) {
        // If plan_ranges returns no plan, the run continues as if every opponent were random.
        if (const auto plan = detail::plan_ranges(setup, options.ranges, variant)) {
            return detail::run_range_simulation(setup, *plan, iterations, base, options);
        }
    }
    if (options.exact_budget > 0) {
        const std::int64_t cost = detail::exact_cost(setup);
        if (cost <= options.exact_budget) {
            // An explicit thread count wins; otherwise only a count costing more than
            // EXACT_PARALLEL_THRESHOLD uses all cores. The iterations value is recorded but does
            // not affect the count.
            const int threads = options.threads > 0               ? options.threads
                                : cost > EXACT_PARALLEL_THRESHOLD ? all_cores()
                                                                  : 1;
            return detail::make_exact_result(detail::run_exact(setup, threads), iterations);
        }
    }
    int threads = options.threads;
    if (threads <= 0) {
        // A precision target gets every core whatever the deal count, since its rounds can run to
        // iterations.
        threads = iterations > PARALLEL_THRESHOLD || options.precision ? all_cores() : 1;
    }
    // Heads-up Hold'em gets its own scorer; the remaining spots go to the Omaha or Hold'em scorer,
    // all driven by the same block loop.
    if (detail::heads_up_holdem(setup)) {
        return run_deals<detail::HeadsUpScorer>(setup, base, iterations, threads,
                                                options.precision);
    }
    return setup.omaha
               ? run_deals<detail::OmahaScorer>(setup, base, iterations, threads, options.precision)
               : run_deals<detail::HoldemScorer>(setup, base, iterations, threads,
                                                 options.precision);
}

} // namespace feltwise::engine
