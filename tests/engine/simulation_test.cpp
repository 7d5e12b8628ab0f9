#include "Learning/evaluator.hpp"
#include "Learning/simulation.hpp"
#include "Learning/simulation_core.hpp"
#include "platform/errors.hpp"
#include "tests/engine/spots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace feltwise::engine {
namespace {

using Cards = std::vector<std::string>;

using testing::brute_force;
using testing::share_moments;
using testing::ShareMoments;
using testing::Spot;

// A seeded run lies within four standard errors (plus the rounding step) of the exact equity.
TEST(RunSimulation, AgreesWithExactEnumeration) {
    const Spot spots[] = {
        {"river heads-up", "As Kd", "Qs Jh 2c 7d 9s", 2, "texas_holdem"},
        {"river three-handed, split-heavy", "2c 3d", "Ah Kh Qd Jc Ts", 3, "texas_holdem"},
        {"river three-handed, board pair", "9h 8h", "9c 9d Ks 4h 2s", 3, "texas_holdem"},
        {"river three-handed, shared nut straight", "Ac 3d", "Ts Js Qs Ks 2d", 3, "texas_holdem"},
        {"turn heads-up", "7h 7d", "Ac Kc 4s 2d", 2, "texas_holdem"},
        {"turn heads-up, board straight", "2h 3h", "6c 7d 8s 9h", 2, "texas_holdem"},
        {"omaha river heads-up", "As Ks Qh Jh", "Ts 9h 2s 3c 4d", 2, "omaha"},
        {"omaha river heads-up, paired board", "Kc Qc 5d 5h", "5s Kd 8c 8d 2c", 2, "omaha"},
    };
    constexpr int deals = 300000;
    seed_generator(20261215);
    // Deals only: these spots are small enough to be counted exactly by default.
    SimulationOptions dealt;
    dealt.exact_budget = 0;
    for (const auto& spot : spots) {
        const Cards hero = parse_cards(spot.hero);
        const Cards board = parse_cards(spot.board);
        const bool omaha = std::string(spot.variant) == "omaha";
        const ShareMoments exact = share_moments(brute_force(hero, board, spot.players, omaha));
        const SimulationResult result =
            run_simulation(hero, board, spot.players, deals, spot.variant, dealt);
        const double se = std::sqrt(exact.variance / deals) * 100.0;
        EXPECT_EQ(result.iterations, deals);
        EXPECT_NEAR(result.equity_pct, exact.mean * 100.0, 4 * se + 0.005)
            << spot.name << " exact " << exact.mean * 100.0 << " se " << se;
        EXPECT_NEAR(result.win_pct + result.tie_pct + result.loss_pct, 100.0, 0.015) << spot.name;
    }
}

// The table-driven run deals exactly like the reference and ranks exactly like it, so the same
// seed gives the same result, whatever the number of threads.
TEST(RunSimulation, MatchesTheReferenceExactly) {
    const Spot spots[] = {
        {"preflop heads-up", "As Kd", "", 2, "texas_holdem"},
        {"flop heads-up, two hearts", "Ah Kh", "Qh 7h 2c", 2, "texas_holdem"},
        {"turn heads-up, board straight", "2h 3h", "6c 7d 8s 9h", 2, "texas_holdem"},
        {"river heads-up, board flush", "As 2c", "Kh Qh 7h 4h 9h", 2, "texas_holdem"},
        {"preflop nine-handed", "7c 2d", "", 9, "texas_holdem"},
        {"preflop ten-handed", "Qd Qh", "", 10, "texas_holdem"},
        {"river ten-handed, board royal flush", "2c 3d", "Ah Kh Qh Jh Th", 10, "texas_holdem"},
        {"flop six-handed, two spades", "As Ks", "Qs Jh 2s", 6, "texas_holdem"},
        {"turn, paired board", "9h 8h", "9c 9d Kh 4h", 4, "texas_holdem"},
        {"river, four to a flush", "Ah 3c", "Kh Qh 7h 2h 9s", 5, "texas_holdem"},
        {"river, board flush", "2c 3d", "Ah Kh 7h 4h 9h", 3, "texas_holdem"},
        {"omaha preflop nine-handed", "As Ks Qh Jh", "", 9, "omaha"},
        {"omaha preflop ten-handed", "As Ks Qh Jh", "", 10, "omaha"},
        {"omaha flop, monotone", "Ah 2h Kc Qd", "9h 5h 3h", 4, "omaha"},
        {"omaha turn, paired", "Kc Kd 5s 6s", "Ks 7s 7d 2c", 3, "omaha"},
        {"omaha river, five suited", "As 4s Kd Qd", "2s 7s 9s Js Ts", 6, "omaha"},
    };
    for (const auto& spot : spots) {
        const Cards hero = parse_cards(spot.hero);
        const Cards board = parse_cards(spot.board);
        seed_generator(99);
        // An odd count leaves the last block with a deal scored without one in flight after it.
        const auto reference =
            run_simulation_reference(hero, board, spot.players, 20001, spot.variant);
        for (int threads : {1, 2, 3}) {
            seed_generator(99);
            SimulationOptions dealt;
            dealt.threads = threads;
            dealt.exact_budget = 0;
            EXPECT_EQ(run_simulation(hero, board, spot.players, 20001, spot.variant, dealt),
                      reference)
                << spot.name << " with " << threads << " threads";
        }
    }
}

// Seeded runs of a million deals agree with long-run equities of well-known spots within four
// standard errors. The per-deal variance is bounded by win + tie / 2 - equity^2, since a split
// share 1/w squared is at most half of 1/w.
TEST(RunSimulation, MillionDealRunsMatchLongRunEquities) {
    struct Case {
        const char* hero;
        const char* board;
        int players;
        const char* variant;
        double equity;
    };
    const Case cases[] = {
        {"As Kd", "", 2, "texas_holdem", 65.32}, {"As Kd", "", 6, "texas_holdem", 27.85},
        {"As Kd", "", 9, "texas_holdem", 19.22}, {"As Kd", "Qs Jh 2c", 6, "texas_holdem", 25.83},
        {"As Ks Qh Jh", "", 9, "omaha", 20.17},
    };
    constexpr int deals = 1000000;
    for (const auto& c : cases) {
        seed_generator(777);
        const auto r =
            run_simulation(parse_cards(c.hero), parse_cards(c.board), c.players, deals, c.variant);
        const double p = r.equity_pct / 100.0;
        const double variance = r.win_pct / 100.0 + r.tie_pct / 200.0 - p * p;
        const double se = std::sqrt(variance / deals) * 100.0;
        EXPECT_NEAR(r.equity_pct, c.equity, 4 * se + 0.005)
            << c.hero << " " << c.board << " x" << c.players << " se " << se;
    }
}

TEST(RunSimulation, FixedResults) {
    struct Case {
        const char* hero;
        const char* board;
        int players;
        SimulationResult expected;
    };
    const Case cases[] = {
        // A royal flush on the board: every deal splits among all players. Heads-up and
        // three-handed rivers are counted exactly: C(45, 2) and C(45, 2) x C(43, 2) outcomes.
        {"2c 3d", "As Ks Qs Js Ts", 2, {1000, 0.0, 50.0, 50.0, 50.0, "exact", 990, 0.0}},
        {"2c 3d", "As Ks Qs Js Ts", 3, {1000, 0.0, 33.33, 66.67, 33.33, "exact", 893970, 0.0}},
        // The nut straight flush on the river cannot be equalled; every deal is the same
        // outcome, so the standard error is 0.
        {"As Ks", "Qs Js Ts 2d 3c", 6, {1000, 100.0, 0.0, 0.0, 100.0, "monte_carlo", 1000, 0.0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_simulation(parse_cards(c.hero), parse_cards(c.board), c.players, 1000,
                                 "texas_holdem"),
                  c.expected)
            << c.hero << " on " << c.board;
    }
}

// The dealing loop hands every deal of a block to the scorer once and in order, each dealt
// exactly as a fresh deal of its number, and shows each run-out to look_ahead one deal before
// that deal is scored.
TEST(DealingLoop, EveryDealOnceInOrderAndSeenAhead) {
    detail::Setup setup;
    setup.hero = {48, 45}; // As Kd
    for (int c = 0; c < DECK_SIZE; ++c) {
        if (c != 48 && c != 45) {
            setup.live_deck[setup.live.size()] = static_cast<Card>(c);
            setup.live.push_back(static_cast<Card>(c));
        }
    }
    setup.opponents = 1;
    setup.missing = 5;
    setup.needed = 7;
    using Seven = std::array<Card, 7>;
    struct Recorder {
        std::vector<std::string> events;
        std::vector<Seven> scored;
        std::vector<std::array<Card, 5>> seen;
        void look_ahead(const Card* runout) {
            events.push_back("ahead " + std::to_string(seen.size()));
            seen.push_back({runout[0], runout[1], runout[2], runout[3], runout[4]});
        }
        int operator()(detail::Deal& deal, const Card* runout) {
            events.push_back("score " + std::to_string(scored.size()));
            const Card* hole = deal.take<2>();
            scored.push_back(
                {runout[0], runout[1], runout[2], runout[3], runout[4], hole[0], hole[1]});
            return 1;
        }
    };
    const std::uint64_t base = 0x5EEDULL;
    for (int deals : {1, 2, 7}) {
        Recorder recorder;
        const detail::Tally tally = detail::run_block(setup, base, 100, deals, recorder);
        EXPECT_EQ(tally.wins, static_cast<std::uint64_t>(deals));
        std::vector<std::string> order{"ahead 0"};
        for (int n = 0; n < deals; ++n) {
            if (n + 1 < deals) {
                order.push_back("ahead " + std::to_string(n + 1));
            }
            order.push_back("score " + std::to_string(n));
        }
        EXPECT_EQ(recorder.events, order) << deals << " deals";
        ASSERT_EQ(recorder.scored.size(), static_cast<size_t>(deals));
        for (int n = 0; n < deals; ++n) {
            detail::Deal fresh(setup, base, 100 + static_cast<std::uint64_t>(n));
            const Card* five = fresh.take<5>();
            const Card* two = fresh.take<2>();
            const Seven expected{five[0], five[1], five[2], five[3], five[4], two[0], two[1]};
            EXPECT_EQ(recorder.scored[static_cast<size_t>(n)], expected) << "deal " << n;
            EXPECT_TRUE(std::equal(five, five + 5, recorder.seen[static_cast<size_t>(n)].begin()));
        }
    }
}

TEST(RunSimulation, SeedMakesRunsReproducible) {
    const Cards hero = parse_cards("As Kd");
    const Cards board = parse_cards("Qs Jh 2c");
    seed_generator(42);
    const auto first = run_simulation(hero, board, 6, 15000, "texas_holdem");
    seed_generator(42);
    const auto second = run_simulation(hero, board, 6, 15000, "texas_holdem");
    EXPECT_EQ(first, second);
    // Without a new seed the generator moves on.
    const auto third = run_simulation(hero, board, 6, 15000, "texas_holdem");
    EXPECT_NE(first, third);
}

TEST(RunSimulation, NineHandedOmahaDrawsThirtySevenOfFortyEight) {
    const auto result = run_simulation(parse_cards("As Ks Qh Jh"), {}, 9, 2000, "omaha");
    EXPECT_EQ(result.iterations, 2000);
    EXPECT_GT(result.equity_pct, 5.0);
    EXPECT_LT(result.equity_pct, 40.0);
}

SimulationOptions one_thread_seeded(std::uint64_t seed) {
    SimulationOptions options;
    options.threads = 1;
    options.seed = seed;
    return options;
}

// Ten seats: Omaha deals 9 x 4 + 5 = 41 of the 48 live cards, and a board that plays for all
// ten splits every pot ten ways (the split tally holds ten equal best hands).
TEST(RunSimulation, TenSeatsInBothVariants) {
    for (const bool reference : {false, true}) {
        const auto omaha = reference ? run_simulation_reference(parse_cards("As Ks Qh Jh"), {}, 10,
                                                                2000, "omaha", 5)
                                     : run_simulation(parse_cards("As Ks Qh Jh"), {}, 10, 2000,
                                                      "omaha", one_thread_seeded(5));
        EXPECT_EQ(omaha.iterations, 2000);
        EXPECT_GT(omaha.equity_pct, 5.0);
        EXPECT_LT(omaha.equity_pct, 40.0);
        const auto holdem = reference ? run_simulation_reference(parse_cards("Ac Ad"), {}, 10, 2000,
                                                                 "texas_holdem", 5)
                                      : run_simulation(parse_cards("Ac Ad"), {}, 10, 2000,
                                                       "texas_holdem", one_thread_seeded(5));
        EXPECT_GT(holdem.equity_pct, 20.0);
        EXPECT_LT(holdem.equity_pct, 50.0);
        const auto board_plays = run_simulation(parse_cards("2c 3d"), parse_cards("Ah Kh Qh Jh Th"),
                                                10, 1000, "texas_holdem");
        EXPECT_EQ(board_plays,
                  (SimulationResult{1000, 0.0, 10.0, 90.0, 10.0, "monte_carlo", 1000, 0.0}));
    }
}

TEST(RunSimulation, GuardsWithExactMessages) {
    struct Case {
        Cards hero;
        Cards board;
        int players;
        const char* variant;
        const char* message;
    };
    const Case cases[] = {
        {{"As", "Kx"}, {}, 2, "texas_holdem", "Invalid card in hand/board: Kx"},
        {{"As", "Kd"}, {"Qs", "1h", "2c"}, 2, "texas_holdem", "Invalid card in hand/board: 1h"},
        {{"As", "Kd"}, {}, 1, "texas_holdem", "Players must be at least 2."},
        {{"As", "Kd", "Qh", "Jh"},
         {},
         12,
         "omaha",
         "Not enough cards for the requested simulation."},
        {{"As", "Kd"}, {}, 30, "texas_holdem", "Not enough cards for the requested simulation."},
        // The split tally counts up to ten hands: eleven players fit the deck (in Omaha too)
        // but are refused, and a count near the largest int does not overflow the card count.
        {{"As", "Kd"}, {}, 11, "texas_holdem", "Players must be at most 10."},
        {{"As", "Kd"},
         {"2c", "3d", "4h", "5s", "6c"},
         11,
         "texas_holdem",
         "Players must be at most 10."},
        {{"As", "Kd", "Qh", "Jh"}, {}, 11, "omaha", "Players must be at most 10."},
        {{"As", "Kd"},
         {},
         (1 << 30) + 1,
         "texas_holdem",
         "Not enough cards for the requested simulation."},
    };
    for (const auto& c : cases) {
        for (const bool reference : {false, true}) {
            try {
                reference ? run_simulation_reference(c.hero, c.board, c.players, 100, c.variant)
                          : run_simulation(c.hero, c.board, c.players, 100, c.variant);
                ADD_FAILURE() << c.message;
            } catch (const InputError& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
    for (const int iterations : {0, -5}) {
        EXPECT_THROW(
            {
                try {
                    run_simulation({"As", "Kd"}, {}, 2, iterations, "texas_holdem");
                } catch (const InputError& e) {
                    EXPECT_STREQ(e.what(), "Iterations must be at least 1.");
                    throw;
                }
            },
            InputError);
    }
}

TEST(ValidateStreetBoard, BoardMustMatchTheStreet) {
    EXPECT_NO_THROW(validate_street_board("preflop", {}));
    EXPECT_NO_THROW(validate_street_board("river", parse_cards("As Kd Qh Jh Th")));
    try {
        validate_street_board("flop", parse_cards("As Kd"));
        ADD_FAILURE();
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "Street 'flop' expects 3 board cards, got 2.");
    }
}

TEST(SimulationResult, JsonKeysInOrder) {
    const SimulationResult r{15000, 48.5, 1.25, 50.25, 49.75, "monte_carlo", 15000, 0.4};
    EXPECT_EQ(dump_line(r.to_json()),
              "{\"iterations\": 15000, \"win_pct\": 48.5, \"tie_pct\": 1.25, \"loss_pct\": "
              "50.25, \"equity_pct\": 49.75, \"method\": \"monte_carlo\", \"outcomes\": 15000, "
              "\"std_error_pct\": 0.4}");
}

// A run's own seed deals what a run right after seeding the shared generator deals, leaves the
// shared generator where it was, and gives the same result on many threads at once.
TEST(RunSimulation, OwnSeedIsReproducibleWhileRunsOverlap) {
    const Cards hero = parse_cards("As Kd");
    const Cards board = parse_cards("Qs Jh 2c");
    SimulationOptions seeded;
    seeded.seed = 42;
    seed_generator(42);
    const auto via_shared = run_simulation(hero, board, 6, 15000, "texas_holdem");
    const auto alone = run_simulation(hero, board, 6, 15000, "texas_holdem", seeded);
    EXPECT_EQ(alone, via_shared);
    EXPECT_EQ(run_simulation_reference(hero, board, 6, 15000, "texas_holdem", 42), alone);

    const std::uint64_t expected_next = [] {
        seed_generator(7);
        return draw_from_generator();
    }();
    seed_generator(7);
    (void)run_simulation(hero, board, 6, 15000, "texas_holdem", seeded);
    EXPECT_EQ(draw_from_generator(), expected_next) << "a seeded run drew from the shared source";

    constexpr int threads = 4;
    constexpr int rounds = 25;
    std::vector<SimulationResult> results(threads * rounds);
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                for (int r = 0; r < rounds; ++r) {
                    // Unseeded runs in between draw from the shared source meanwhile.
                    (void)run_simulation(hero, board, 6, 200, "texas_holdem");
                    results[static_cast<size_t>(t * rounds + r)] =
                        run_simulation(hero, board, 6, 15000, "texas_holdem", seeded);
                }
            });
        }
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, alone);
    }
}

// Every count up to the largest int splits into whole blocks without overflow.
TEST(RunSimulation, BlockCountsHoldForTheLargestIterationCount) {
    using feltwise::engine::detail::block_count;
    using feltwise::engine::detail::block_deals;
    using feltwise::engine::detail::BLOCK_DEALS;
    constexpr std::int64_t largest = std::numeric_limits<int>::max();
    EXPECT_EQ(block_count(largest), 524288);
    EXPECT_EQ(block_deals(largest, block_count(largest) - 1), 4095);
    EXPECT_EQ(block_deals(largest, 0), BLOCK_DEALS);
    EXPECT_EQ(block_count(100), 1);
    EXPECT_EQ(block_deals(100, 0), 100);
    EXPECT_EQ(block_count(BLOCK_DEALS), 1);
    EXPECT_EQ(block_count(BLOCK_DEALS + 1), 2);
    EXPECT_EQ(block_deals(BLOCK_DEALS + 1, 1), 1);
}

} // namespace
} // namespace feltwise::engine
