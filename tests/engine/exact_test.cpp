/*
 * Checks the equity engine: exact enumeration matches brute force on every thread count, and
 * run_simulation reports the same figures for it. An exact budget decides between counting and
 * Monte Carlo dealing by comparing it with exact_cost. The Monte Carlo standard error matches the
 * spread of seeded runs, and a precision target stops dealing at a round boundary. A stopped run
 * reproduces a plain run of the same seed and length.
 */
#include "Learning/evaluator.hpp"
#include "Learning/exact.hpp"
#include "Learning/simulation.hpp"
#include "Learning/simulation_core.hpp"
#include "platform/errors.hpp"
#include "platform/real_format.hpp"
#include "tests/engine/spots.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace feltwise::engine {
namespace {

using Cards = std::vector<std::string>;

using testing::brute_force;
using testing::Spot;
using testing::total_of;

// The exact count equals the plain enumeration outcome for outcome, on any number of threads,
// and the result's figures are those of the counts.
TEST(ExactEquity, EqualsBruteForceEnumeration) {
    // Each spot gives a name, the hero's cards, the board, the player count and the variant,
    // covering flop to river, several players and Omaha.
    const Spot spots[] = {
        {"heads-up flop", "Ah Kh", "Qh 7h 2c", 2, "texas_holdem"},
        {"heads-up turn, board straight", "2h 3h", "6c 7d 8s 9h", 2, "texas_holdem"},
        {"heads-up turn", "7h 7d", "Ac Kc 4s 2d", 2, "texas_holdem"},
        {"heads-up river", "As Kd", "Qs Jh 2c 7d 9s", 2, "texas_holdem"},
        {"heads-up river, board plays", "2c 3d", "Ah Kh Qd Jc Ts", 2, "texas_holdem"},
        {"three-handed river, board pair", "9h 8h", "9c 9d Ks 4h 2s", 3, "texas_holdem"},
        {"three-handed river, shared straight", "Ac 3d", "Ts Js Qs Ks 2d", 3, "texas_holdem"},
        {"omaha heads-up river", "As Ks Qh Jh", "Ts 9h 2s 3c 4d", 2, "omaha"},
        {"omaha heads-up river, paired board", "Kc Qc 5d 5h", "5s Kd 8c 8d 2c", 2, "omaha"},
    };
    for (const auto& spot : spots) {
        const Cards hero = parse_cards(spot.hero);
        const Cards board = parse_cards(spot.board);
        const bool omaha = std::string(spot.variant) == "omaha";
        // The brute-force tally is the reference that exact_outcomes and run_exact are measured
        // against.
        const detail::Tally expected = brute_force(hero, board, spot.players, omaha);
        const detail::Setup setup = detail::make_setup(hero, board, spot.players, spot.variant);
        EXPECT_EQ(detail::exact_outcomes(setup), static_cast<std::int64_t>(total_of(expected)))
            << spot.name;
        // Running on 1, 2 and 3 threads shows that splitting the work changes no count.
        for (const int threads : {1, 2, 3}) {
            const detail::Tally got = detail::run_exact(setup, threads);
            EXPECT_EQ(got.wins, expected.wins) << spot.name << " threads " << threads;
            EXPECT_EQ(got.losses, expected.losses) << spot.name << " threads " << threads;
            EXPECT_EQ(got.splits, expected.splits) << spot.name << " threads " << threads;
        }
        SimulationOptions options;
        // A budget of the int64 maximum forces the exact method for every spot.
        options.exact_budget = std::numeric_limits<std::int64_t>::max();
        const SimulationResult r =
            run_simulation(hero, board, spot.players, 500, spot.variant, options);
        const double n = static_cast<double>(total_of(expected));
        double tie_share = 0.0;
        // splits[w] counts outcomes where the hero shares the pot among w players, so each adds
        // 1/w of a win. For example, 6 three-way splits add 2.0.
        for (size_t w = 2; w < expected.splits.size(); ++w) {
            tie_share += static_cast<double>(expected.splits[w]) / static_cast<double>(w);
        }
        EXPECT_EQ(r.method, "exact") << spot.name;
        EXPECT_EQ(r.outcomes, static_cast<std::int64_t>(n)) << spot.name;
        EXPECT_EQ(r.iterations, 500) << spot.name;
        // An exact result has no sampling error, so the standard error must be exactly 0.
        EXPECT_EQ(r.std_error_pct, 0.0) << spot.name;
        EXPECT_EQ(r.win_pct, round_percent(static_cast<double>(expected.wins) / n * 100.0))
            << spot.name;
        EXPECT_EQ(r.tie_pct, round_percent(tie_share / n * 100.0)) << spot.name;
        // Equity is wins plus tie shares over all outcomes, rounded with round_percent just as win
        // and tie are.
        EXPECT_EQ(r.equity_pct,
                  round_percent((static_cast<double>(expected.wins) + tie_share) / n * 100.0))
            << spot.name;
    }
}

// The budget decides: a spot whose count costs exactly the budget is counted, one unit less
// deals, and a budget of 0 always deals (with the draws of today's Monte Carlo path).
TEST(ExactEquity, BudgetChoosesTheMethod) {
    const Cards hero = parse_cards("As Kd");
    const Cards board = parse_cards("Qs Jh 2c 7d");
    const std::int64_t outcomes = exact_outcome_count(hero, board, 2, "texas_holdem");
    // Six cards are known, so 46 river cards remain, and the opponent takes any 2 of the other 45,
    // which is 990 hands.
    EXPECT_EQ(outcomes, 46 * 990); // 46 rivers, C(45, 2) opponent hands
    // Preflop the board is any 5 of 50 unseen cards (2,118,760), times 990 opponent hands.
    EXPECT_EQ(exact_outcome_count(hero, {}, 2, "texas_holdem"), 2118760LL * 990);
    // On the river the two opponents are counted in order: C(45,2) = 990 for the first, then
    // C(43,2) = 903 for the second.
    EXPECT_EQ(exact_outcome_count(hero, parse_cards("Qs Jh 2c 7d 9s"), 3, "texas_holdem"),
              990LL * 903);
    // The cost is in the same units as exact_budget, so the test can place the budget exactly at
    // it and one below it.
    const std::int64_t cost =
        detail::exact_cost(detail::make_setup(hero, board, 2, "texas_holdem"));
    EXPECT_GT(cost, 0);
    SimulationOptions options;
    options.seed = 3;
    // A budget equal to the cost still counts, which shows the comparison includes equality.
    options.exact_budget = cost;
    const SimulationResult exact = run_simulation(hero, board, 2, 2000, "texas_holdem", options);
    EXPECT_EQ(exact.method, "exact");
    EXPECT_EQ(exact.outcomes, outcomes);
    options.exact_budget = cost - 1;
    const SimulationResult dealt = run_simulation(hero, board, 2, 2000, "texas_holdem", options);
    EXPECT_EQ(dealt.method, "monte_carlo");
    EXPECT_EQ(dealt.outcomes, 2000);
    // With 2,000 deals the standard error is well above zero, which keeps the later four-error
    // tolerance meaningful.
    EXPECT_GT(dealt.std_error_pct, 0.5);
    options.exact_budget = 0;
    // A budget of 0 must give exactly the run made at cost - 1, seed and draws included.
    EXPECT_EQ(run_simulation(hero, board, 2, 2000, "texas_holdem", options), dealt);
    const SimulationResult reference =
        run_simulation_reference(hero, board, 2, 2000, "texas_holdem", 3);
    // The Monte Carlo path must match run_simulation_reference with the same seed exactly.
    EXPECT_EQ(dealt, reference);
    // Within four standard errors of the exact figure.
    EXPECT_NEAR(dealt.equity_pct, exact.equity_pct, 4 * dealt.std_error_pct);
}

// The standard error printed with a run agrees with the spread of the equities of 1,000 runs
// of different seeds, within 10 %.
TEST(ExactEquity, StandardErrorMatchesTheSpreadOfSeededRuns) {
    const Spot spots[] = {
        {"heads-up preflop", "As Kd", "", 2, "texas_holdem"},
        {"six-handed flop", "Th 9h", "8h 7c 2d", 6, "texas_holdem"},
    };
    // 1,000 seeds of 15,000 deals each give enough runs that a 10% tolerance on the ratio holds.
    constexpr int runs = 1000;
    constexpr int deals = 15000;
    for (const auto& spot : spots) {
        const Cards hero = parse_cards(spot.hero);
        const Cards board = parse_cards(spot.board);
        double sum = 0.0;
        double sum_sq = 0.0;
        double se_sum = 0.0;
        for (int seed = 1; seed <= runs; ++seed) {
            SimulationOptions options;
            options.seed = static_cast<std::uint64_t>(seed);
            // One thread per run keeps each seed's result to a single stream of draws.
            options.threads = 1;
            const SimulationResult r =
                run_simulation(hero, board, spot.players, deals, spot.variant, options);
            // ASSERT ends the test if either spot is ever counted exactly, since such a run has no
            // sampling spread.
            ASSERT_EQ(r.method, "monte_carlo");
            sum += r.equity_pct;
            sum_sq += r.equity_pct * r.equity_pct;
            se_sum += r.std_error_pct;
        }
        const double mean = sum / runs;
        // This is the sample standard deviation from the running sums: (Σx² − n·mean²)/(n − 1),
        // then the square root.
        const double spread = std::sqrt((sum_sq - runs * mean * mean) / (runs - 1));
        // The printed error is averaged over the runs and compared with the observed spread as a
        // ratio.
        const double printed = se_sum / runs;
        EXPECT_NEAR(printed / spread, 1.0, 0.10)
            << spot.name << ": printed " << printed << ", spread " << spread;
    }
}

// A target precision stops at the first round whose standard error is under it, and the
// result is that of a run of that many deals with the same seed.
TEST(ExactEquity, TargetPrecisionStopsWhenReached) {
    const Cards hero = parse_cards("As Kd");
    const Cards board = parse_cards("Qs Jh 2c");
    SimulationOptions options;
    options.seed = 11;
    options.precision = 0.25;
    // 2,000,000 is only a ceiling, and the target of 0.25 is expected to stop the run long before
    // it.
    const SimulationResult r = run_simulation(hero, board, 4, 2000000, "texas_holdem", options);
    EXPECT_EQ(r.method, "monte_carlo");
    EXPECT_LE(r.std_error_pct, 0.25);
    EXPECT_LT(r.iterations, 2000000);
    // Stopping is checked only after whole rounds, so the deal count is a multiple of BLOCK_DEALS.
    EXPECT_EQ(r.iterations % detail::BLOCK_DEALS, 0);
    SimulationOptions plain;
    plain.seed = 11;
    // Stopping early must not change the draws: a plain run of the same length and seed gives an
    // identical result.
    EXPECT_EQ(run_simulation(hero, board, 4, r.iterations, "texas_holdem", plain), r);
    // Half as many deals were not enough.
    const SimulationResult half =
        run_simulation(hero, board, 4, r.iterations / 2, "texas_holdem", plain);
    // Half the deals must still miss the target, which shows the run did not go on far past the
    // first round that met it.
    EXPECT_GE(half.std_error_pct, 0.25);
    // The bound holds when the target is out of reach.
    options.precision = 0.01;
    // An unreachable target of 0.01 runs to the 30,000-deal cap and then equals the plain run of
    // that length.
    const SimulationResult bounded = run_simulation(hero, board, 4, 30000, "texas_holdem", options);
    EXPECT_EQ(bounded.iterations, 30000);
    EXPECT_EQ(bounded, run_simulation(hero, board, 4, 30000, "texas_holdem", plain));
    options.precision = 0.0;
    // A precision of 0 is refused with InputError rather than being taken as having no target.
    EXPECT_THROW(run_simulation(hero, board, 4, 3000, "texas_holdem", options), InputError);
}

} // namespace
} // namespace feltwise::engine
