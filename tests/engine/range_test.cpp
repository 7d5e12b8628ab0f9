/*
 * Tests the hand-range notation (combo counts, weights, "top N%" shares, labels, refusals and
 * per-opponent validation) and the equity engine that deals opponents from those ranges. Equity is
 * checked against brute_force_equity, a recursive enumeration of weighted opponent combos and
 * board run-outs. It ranks hands with either the reference evaluator or the fast table evaluator.
 * Monte Carlo runs must land within four standard errors of it, small spots must be counted
 * exactly, and seeded runs must agree across thread counts. The alias table behind weighted draws,
 * and the plan's choice between joint and seat-by-seat drawing, are checked on their own.
 */
#include "Learning/error_codes.hpp"
#include "Learning/evaluator.hpp"
#include "Learning/fast_eval.hpp"
#include "Learning/range.hpp"
#include "Learning/range_simulation.hpp"
#include "Learning/simulation.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace feltwise::engine {
namespace {

using Cards = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Notation.

TEST(RangeNotation, FormsGiveTheirCombos) {
    struct Case {
        const char* text;
        int combos;
    };
    // A pair has 6 combos, a suited hand 4, offsuit 12 and the plain form 16; an exact two-card
    // combo has 1. "+" climbs ranks (22+ is 13 pairs × 6 = 78; KTo+ is KT, KJ, KQ × 12 = 36), and
    // dashes work in either direction. Duplicates count once, "@0" removes combos (1326 − 6 =
    // 1320), and any nonzero weight keeps a combo counted. Even "top 0.01%" yields AA's 6 combos.
    const Case cases[] = {
        {"AA", 6},           {"QQ+", 18},        {"22+", 78},     {"99-66", 24},
        {"66-99", 24},       {"AKs", 4},         {"AKo", 12},     {"AK", 16},
        {"KA", 16},          {"aks", 4},         {"ATs+", 16},    {"KTo+", 36},
        {"AT+", 64},         {"T9s+", 4},        {"A5s-A2s", 16}, {"A2s-A5s", 16},
        {"KQ-K9", 64},       {"AhKh", 1},        {"khah", 1},     {"random", 1326},
        {"*", 1326},         {"top 100%", 1326}, {"AA@50", 6},    {"JTo:0.2", 12},
        {" QQ+ , AKo ", 30}, {"QQ+,AKo,", 30},   {"AA,AA", 6},    {"random,AA@0", 1320},
        {"AA @ 50, KK", 12}, {"top 0.01%", 6},   {"AKs@0.01", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_range(c.text).combo_count(), c.combos) << c.text;
    }
}

TEST(RangeNotation, WeightsArePercentOrFraction) {
    // Reads one combo's stored weight, found by the index of its two cards.
    const auto weight_of = [](const char* text, const char* a, const char* b) {
        return parse_range(text)
            .weights[static_cast<size_t>(combo_index(*card_index(a), *card_index(b)))];
    };
    // "@" takes a percent and ":" a fraction. 12.345 % stored as 1235 in steps of 0.01 % puts
    // FULL_WEIGHT at 10000.
    EXPECT_EQ(weight_of("AA@50", "As", "Ah"), FULL_WEIGHT / 2);
    EXPECT_EQ(weight_of("JTo:0.2", "Js", "Th"), FULL_WEIGHT / 5);
    EXPECT_EQ(weight_of("JTo:0.2", "Js", "Ts"), 0);            // suited is not in JTo
    EXPECT_EQ(weight_of("AA@12.345", "As", "Ah"), 1235);       // kept to 0.01 %, rounded
    EXPECT_EQ(weight_of("AA@50,AA", "As", "Ah"), FULL_WEIGHT); // the last part decides
    // The exact combo after the pair changes only that combo; the other five AA combos keep full
    // weight.
    EXPECT_EQ(weight_of("AA,AsAh@25", "As", "Ah"), FULL_WEIGHT / 4);
    EXPECT_EQ(weight_of("AA,AsAh@25", "Ad", "Ah"), FULL_WEIGHT);
}

TEST(RangeNotation, TopShareTakesTheStrongestHandsFirst) {
    // The order holds all 169 starting-hand classes once each, strongest first.
    std::set<std::string_view> names(STARTING_HAND_ORDER.begin(), STARTING_HAND_ORDER.end());
    EXPECT_EQ(names.size(), 169u);
    EXPECT_EQ(STARTING_HAND_ORDER.front(), "AA");
    EXPECT_EQ(STARTING_HAND_ORDER.back(), "32o");
    // The smallest run of hands in order whose combos reach the share.
    for (double percent : {0.5, 5.0, 15.0, 33.3, 75.0}) {
        // std::to_string prints six decimals, e.g. "top 33.300000%", which the parser must accept.
        const Range range = parse_range("top " + std::to_string(percent) + "%");
        const int combos = range.combo_count();
        EXPECT_GE(combos, percent / 100.0 * COMBO_COUNT) << percent;
        int counted = 0;
        size_t taken = 0;
        // Walking the order and adding each hand's combos must stop exactly at the range size,
        // which shows the range is a prefix of the order.
        while (counted < combos) {
            counted += parse_range(std::string(STARTING_HAND_ORDER[taken++])).combo_count();
        }
        EXPECT_EQ(counted, combos) << percent;
        const int last = parse_range(std::string(STARTING_HAND_ORDER[taken - 1])).combo_count();
        // Without its last hand the prefix falls short of the share, so no hand beyond the minimum
        // is taken.
        EXPECT_LT(combos - last, percent / 100.0 * COMBO_COUNT) << percent;
    }
}

TEST(RangeNotation, BadFormsNameThePart) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The message quotes the whole text and then the failing comma-separated part, trimmed. The
    // refusals include weights above 100 % or 1, missing or negative weights, a weight with no
    // hand, a repeated card, dashes mixing first ranks or suitedness, a pair dashed to a non-pair,
    // a top share of 0 % or over 100 % or without '%', and "10" for ten.
    const Case cases[] = {
        {"AKx", "Invalid range 'AKx' at 'AKx'"},
        {"QQ+, AKx", "Invalid range 'QQ+, AKx' at 'AKx'"},
        {"", "Invalid range '' at ''"},
        {" , ", "Invalid range ' , ' at ','"},
        {"AAs", "Invalid range 'AAs' at 'AAs'"},
        {"AK@101", "Invalid range 'AK@101' at 'AK@101'"},
        {"AK:1.5", "Invalid range 'AK:1.5' at 'AK:1.5'"},
        {"AA@", "Invalid range 'AA@' at 'AA@'"},
        {"AA@-5", "Invalid range 'AA@-5' at 'AA@-5'"},
        {"@50", "Invalid range '@50' at '@50'"},
        {"AhAh", "Invalid range 'AhAh' at 'AhAh'"},
        {"A5s-K2s", "Invalid range 'A5s-K2s' at 'A5s-K2s'"},
        {"A5s-A2o", "Invalid range 'A5s-A2o' at 'A5s-A2o'"},
        {"QQ-AK", "Invalid range 'QQ-AK' at 'QQ-AK'"},
        {"AK++", "Invalid range 'AK++' at 'AK++'"},
        {"top 0%", "Invalid range 'top 0%' at 'top 0%'"},
        {"top 101%", "Invalid range 'top 101%' at 'top 101%'"},
        {"top 15", "Invalid range 'top 15' at 'top 15'"},
        {"XX", "Invalid range 'XX' at 'XX'"},
        {"1010", "Invalid range '1010' at '1010'"},
    };
    // Every refusal is an InputError carrying the INVALID_RANGE code.
    for (const auto& c : cases) {
        try {
            parse_range(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InputError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error_code_of(error), "INVALID_RANGE");
        }
    }
}

TEST(RangeNotation, LabelsNameTheRange) {
    // Each part is rewritten to a canonical spelling. Ranks are upper-cased, the higher card comes
    // first in exact combos (khah → AhKh), dashes run high to low, fractions become percents
    // (":0.2" → "@20"), trailing zeros of a share are dropped, and spaces are removed. Each
    // spelling of the full deck here becomes "random".
    const std::pair<const char*, const char*> cases[] = {
        {"random", "random"},
        {"*", "random"},
        {"top 100%", "random"},
        {"top 15%", "top 15%"},
        {" Top 15 % ", "top 15%"},
        {"top 12.50%", "top 12.5%"},
        {"qq+, aks@50", "QQ+,AKs@50"},
        {"JTo:0.2", "JTo@20"},
        {"khah, 66-99, a2s-a5s", "AhKh,99-66,A5s-A2s"},
        {"top 15%@50", "top 15%@50"},
        {"KQ-K9,AT+", "KQ-K9,AT+"},
    };
    for (const auto& [text, label] : cases) {
        EXPECT_EQ(range_label(text), label) << text;
    }
}

TEST(RangeNotation, ValidateChecksCountVariantAndGrammar) {
    // Zero ranges, one range for all opponents, or exactly players − 1 ranges are accepted.
    EXPECT_NO_THROW(validate_ranges({}, 6, "texas_holdem"));
    EXPECT_NO_THROW(validate_ranges({"QQ+"}, 6, "texas_holdem"));
    EXPECT_NO_THROW(validate_ranges({"QQ+", "random", "AK", "*", "22"}, 6, "texas_holdem"));
    EXPECT_NO_THROW(validate_ranges({"random"}, 3, "omaha"));
    struct Case {
        std::vector<std::string> ranges;
        int players;
        const char* variant;
        const char* message;
    };
    // The count in the message is players − 1 (6 → 5, 3 → 2). For Omaha any range, even "random",
    // is refused.
    const Case cases[] = {
        {{"QQ+", "AK"},
         6,
         "texas_holdem",
         "Ranges must be one for every opponent or one per opponent (5)."},
        {{"QQ+", "AK", "22"},
         3,
         "texas_holdem",
         "Ranges must be one for every opponent or one per opponent (2)."},
        {{"QQ+"}, 3, "omaha", "Ranges are for Hold'em; Omaha opponents hold random hands."},
        {{"random", "AKs"},
         3,
         "omaha",
         "Ranges are for Hold'em; Omaha opponents hold random hands."},
        {{"QQ+", "AKx"}, 3, "texas_holdem", "Invalid range 'AKx' at 'AKx'"},
    };
    for (const auto& c : cases) {
        try {
            validate_ranges(c.ranges, c.players, c.variant);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const InputError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error_code_of(error), "INVALID_RANGE");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Equity against ranges.

// Over every bucket and every r below the total, each entry is drawn exactly n * weight times.
TEST(RangeDraw, AliasTablesDrawEachEntryByItsWeight) {
    // 1326 uneven, nonzero weights between 1 and 10000, one per bucket.
    std::vector<std::uint64_t> many;
    for (std::uint64_t i = 0; i < 1326; ++i) {
        many.push_back(1 + (i * 7919) % 10000);
    }
    for (const std::vector<std::uint64_t>& weights :
         {std::vector<std::uint64_t>{1}, {5, 5, 5}, {1, 10000, 3}, {0, 2, 0, 7}, many}) {
        detail::AliasTable table;
        table.build(weights);
        std::vector<std::uint64_t> drawn(weights.size(), 0);
        // Bucket b yields itself for keep[b] of its total values and other[b] for the rest, so
        // adding these shares over all buckets counts how often each entry is drawn.
        for (size_t b = 0; b < weights.size(); ++b) {
            ASSERT_LE(table.keep[b], table.total);
            drawn[b] += table.keep[b];
            drawn[table.other[b]] += table.total - table.keep[b];
        }
        for (size_t i = 0; i < weights.size(); ++i) {
            // Summing both sides makes total the weight sum. For {5, 5, 5} the total is 15, and
            // each entry comes out 15 = 3 × 5 times.
            EXPECT_EQ(drawn[i], weights.size() * weights[i]) << i;
        }
        const std::uint64_t product = weights.size() * table.total;
        // In unsigned arithmetic (0 − product) % product equals 2^64 mod product, the usual count
        // of low values to reject so that a 64-bit draw maps evenly onto product outcomes.
        EXPECT_EQ(table.threshold, (0 - product) % product);
    }
}

// A named deal: the hero's two cards, zero to five board cards, and one range text per opponent.
struct Spot {
    const char* name;
    Cards hero;
    Cards board;
    std::vector<std::string> ranges; // one per opponent
};

// The hero's equity in points by plain loops: every joint assignment of combos to the
// opponents (a random opponent holds every combo at full weight) that shares no card with the
// known cards or another opponent, weighted by the product of the weights, times every run-out
// of the cards left. `rank` orders a seven-card hand.
double brute_force_equity(const Spot& spot, const std::function<std::uint32_t(const Card*)>& rank) {
    // One bit per card index marks each card already in use, whether held, on the board or picked
    // during enumeration.
    std::uint64_t dead = 0;
    std::vector<Card> hero;
    for (const auto& c : spot.hero) {
        hero.push_back(*card_index(c));
        dead |= 1ULL << hero.back();
    }
    // Known board cards fill the front; runout writes the missing ones in place from index
    // spot.board.size().
    std::array<Card, 5> board{};
    for (size_t i = 0; i < spot.board.size(); ++i) {
        board[i] = *card_index(spot.board[i]);
        dead |= 1ULL << board[i];
    }
    std::vector<Range> ranges;
    for (const auto& text : spot.ranges) {
        ranges.push_back(parse_range(text));
    }
    std::vector<std::array<Card, 2>> holes(ranges.size());
    // shares gathers the weight the hero wins and total the weight of every outcome, both in long
    // double to limit rounding over millions of outcomes.
    long double shares = 0;
    long double total = 0;
    const auto score = [&](const Card* hole) {
        const std::array<Card, 7> seven{hole[0],  hole[1],  board[0], board[1],
                                        board[2], board[3], board[4]};
        return rank(seven.data());
    };
    // Missing board cards are picked in increasing index (from = c + 1), so each set of cards is
    // visited once rather than once per ordering.
    std::function<void(size_t, int, long double)> runout = [&](size_t at, int from,
                                                               long double weight) {
        if (at == 5) {
            const std::uint32_t mine = score(hero.data());
            int split = 1;
            for (const auto& hole : holes) {
                const std::uint32_t other = score(hole.data());
                // Any opponent ranking strictly higher means the hero wins nothing, but the
                // outcome still adds its weight to total.
                if (other > mine) {
                    total += weight;
                    return;
                }
                // Ties split the pot: tied with two opponents, split reaches 3 and the hero gets a
                // third of the weight.
                split += other == mine ? 1 : 0;
            }
            shares += weight / split;
            total += weight;
            return;
        }
        for (int c = from; c < DECK_SIZE; ++c) {
            if ((dead & (1ULL << c)) == 0) {
                dead |= 1ULL << c;
                board[at] = static_cast<Card>(c);
                runout(at + 1, c + 1, weight);
                dead &= ~(1ULL << c);
            }
        }
    };
    // Gives each opponent a combo in turn, skipping zero-weight combos and those touching a card
    // in use. Multiplying the weights makes each joint assignment count by the product of its
    // weights.
    std::function<void(size_t, long double)> seat = [&](size_t p, long double weight) {
        if (p == ranges.size()) {
            runout(spot.board.size(), 0, weight);
            return;
        }
        for (int combo = 0; combo < COMBO_COUNT; ++combo) {
            const auto w = ranges[p].weights[static_cast<size_t>(combo)];
            const auto [a, b] = combo_cards(combo);
            const std::uint64_t mask = (1ULL << a) | (1ULL << b);
            if (w == 0 || (mask & dead) != 0) {
                continue;
            }
            dead |= mask;
            holes[p] = {a, b};
            seat(p + 1, weight * w);
            dead &= ~mask;
        }
    };
    seat(0, 1.0L);
    // Equity in percent is the weight won over all weight.
    return static_cast<double>(shares / total * 100.0L);
}

// Both evaluators are wrapped to the same signature, where a higher value is a stronger hand, as
// runout compares them.
std::uint32_t reference_rank(const Card* seven) {
    return evaluate_7_cards(seven).code();
}
std::uint32_t fast_rank(const Card* seven) {
    return fast::rank_7(seven);
}

// A fixed seed makes each run repeatable. Because exact_budget is 0, the run draws deals instead
// of counting them, which expect_near_brute_force asserts through the method.
SimulationResult monte_carlo(const Spot& spot, int deals, int threads = 2) {
    SimulationOptions options;
    options.seed = 20261216;
    options.threads = threads;
    options.exact_budget = 0;
    options.ranges = spot.ranges;
    return run_simulation(spot.hero, spot.board, static_cast<int>(spot.ranges.size()) + 1, deals,
                          "texas_holdem", options);
}

// The spots with a board, small enough for the reference evaluator in plain loops.
const Spot BOARD_SPOTS[] = {
    {"ranges blocked by the board", {"Ah", "Kh"}, {"Kc", "Ks", "7d"}, {"KK,AK"}},
    {"one combo against a range it blocks", {"Qc", "Jc"}, {"Ks", "Kd", "7h"}, {"AsAh", "AA,KK,AK"}},
    {"a combo that blocks most of a weighted range",
     {"2c", "2d"},
     {"Ts", "9s", "3d"},
     {"AhKh", "AhKh,72o@0.01"}},
    // Drawn one seat after the other, the first seat would hold AsAh 1 time in 7 and the
    // second 3 in 7 (AsAh in 4 deals of 7); the joint weights put it in 7 deals of 13.
    {"three players, two ranges that collide",
     {"Kc", "Kh"},
     {"2s", "5d", "8h", "Jc", "3d"},
     {"AsAh,QQ", "AsAh,KK"}},
    {"three players, two ranges on the turn",
     {"As", "Kd"},
     {"Qs", "7h", "2c", "9d"},
     {"QQ+,AKo", "JJ-99,AQs@50"}},
};

// Preflop spots and one with a random opponent: the brute force ranks with the table
// evaluator, which equals the reference on every seven-card hand (evaluator_exhaustive).
const Spot LARGE_SPOTS[] = {
    {"AA against KK preflop", {"As", "Ah"}, {}, {"KK"}},
    {"AA against 22 preflop", {"As", "Ah"}, {}, {"22"}},
    {"AKs against QQ+ preflop", {"As", "Ks"}, {}, {"QQ+"}},
    {"AA against QQ@1,22 preflop", {"As", "Ah"}, {}, {"QQ@1,22"}},
    {"a range and a random hand on the turn",
     {"As", "Kd"},
     {"Qs", "7h", "2c", "9d"},
     {"QQ+,AKo", "random"}},
};

// A million seeded deals land within four standard errors of the brute-force figure.
void expect_near_brute_force(const Spot& spot, double exact) {
    const SimulationResult mc = monte_carlo(spot, 1000000);
    EXPECT_EQ(mc.method, "monte_carlo") << spot.name;
    EXPECT_GT(mc.std_error_pct, 0.0) << spot.name;
    // The 0.005 slack covers the reported equity's rounding to two decimals.
    EXPECT_NEAR(mc.equity_pct, exact, 4 * mc.std_error_pct + 0.005)
        << spot.name << ": brute force " << exact;
}

TEST(RangeEquity, BoardSpotsMatchTheReferenceBruteForce) {
    for (const Spot& spot : BOARD_SPOTS) {
        expect_near_brute_force(spot, brute_force_equity(spot, reference_rank));
    }
}

TEST(RangeEquity, PreflopSpotsMatchTheBruteForce) {
    std::vector<double> exact;
    for (const Spot& spot : LARGE_SPOTS) {
        exact.push_back(brute_force_equity(spot, fast_rank));
        expect_near_brute_force(spot, exact.back());
    }
    // AA holds about 82 % against KK, the figure every table gives; QQ at 1 % barely moves AA
    // against 22.
    EXPECT_NEAR(exact[0], 82.4, 0.5);
    // Index 3 is AA against "QQ@1,22" and index 1 is AA against 22. The gap must be small but
    // nonzero, so the 1 % weight is neither dropped nor treated as full.
    EXPECT_NEAR(exact[3], exact[1], 0.2);
    EXPECT_GT(std::abs(exact[3] - exact[1]), 0.0);
}

TEST(RangeEquity, SmallSpotsAreCountedExactly) {
    for (const Spot& spot : BOARD_SPOTS) {
        const double brute = brute_force_equity(spot, reference_rank);
        // One and two threads must both give the exact count.
        for (int threads : {1, 2}) {
            SimulationOptions options;
            options.threads = threads;
            options.ranges = spot.ranges;
            const SimulationResult exact =
                run_simulation(spot.hero, spot.board, static_cast<int>(spot.ranges.size()) + 1,
                               15000, "texas_holdem", options);
            // With the default budget these spots are counted outright, so the method is "exact"
            // and the standard error is zero.
            EXPECT_EQ(exact.method, "exact") << spot.name;
            EXPECT_EQ(exact.std_error_pct, 0.0) << spot.name;
            // Both figures rounded to two decimals.
            EXPECT_NEAR(exact.equity_pct, brute, 0.00501) << spot.name;
        }
    }
    // With a random opponent beside a range, or over the budget, the spot is dealt.
    SimulationOptions options;
    options.seed = 1;
    options.ranges = LARGE_SPOTS[4].ranges;
    EXPECT_EQ(
        run_simulation(LARGE_SPOTS[4].hero, LARGE_SPOTS[4].board, 3, 1000, "texas_holdem", options)
            .method,
        "monte_carlo");
    options.ranges = LARGE_SPOTS[0].ranges;
    EXPECT_EQ(run_simulation(LARGE_SPOTS[0].hero, {}, 2, 1000, "texas_holdem", options).method,
              "monte_carlo");
}

// The weighted draw (seat after seat, each deal counted with its importance weight) lands
// within four standard errors of the brute force too; a plan picks it only when the joint
// draw is accepted rarely, as with nine opponents on top 15%.
TEST(RangeEquity, WeightedDrawsMatchTheBruteForce) {
    // These spots use the joint draw by default, so weighted is switched on by hand to run the
    // seat-by-seat path on the same plan.
    for (const Spot& spot : {BOARD_SPOTS[1], BOARD_SPOTS[3], BOARD_SPOTS[4]}) {
        const int players = static_cast<int>(spot.ranges.size()) + 1;
        const auto setup = detail::make_setup(spot.hero, spot.board, players, "texas_holdem");
        auto plan = detail::plan_ranges(setup, spot.ranges, "texas_holdem");
        ASSERT_TRUE(plan.has_value());
        EXPECT_FALSE(plan->weighted) << spot.name;
        plan->weighted = true;
        SimulationOptions options;
        options.threads = 2;
        options.exact_budget = 0;
        const SimulationResult mc =
            detail::run_range_simulation(setup, *plan, 1000000, base_draw_for_seed(3), options);
        const double exact = brute_force_equity(spot, reference_rank);
        EXPECT_GT(mc.std_error_pct, 0.0) << spot.name;
        EXPECT_NEAR(mc.equity_pct, exact, 4 * mc.std_error_pct + 0.005) << spot.name;
    }
    const auto full = detail::make_setup({"As", "Kd"}, {}, 10, "texas_holdem");
    // With nine opponents on top 15 % the plan switches to weighted drawing; with five it keeps
    // the joint draw.
    EXPECT_TRUE(detail::plan_ranges(full, {"top 15%"}, "texas_holdem")->weighted);
    const auto six = detail::make_setup({"As", "Kd"}, {}, 6, "texas_holdem");
    EXPECT_FALSE(detail::plan_ranges(six, {"top 15%"}, "texas_holdem")->weighted);
    SimulationOptions options;
    options.seed = 1;
    options.ranges = {"top 15%"};
    const SimulationResult nine =
        run_simulation({"As", "Kd"}, {}, 10, 20000, "texas_holdem", options);
    EXPECT_EQ(nine.method, "monte_carlo");
    EXPECT_GT(nine.std_error_pct, 0.0);
    options.threads = 1;
    // The weighted path must also give equal results on one thread and two.
    EXPECT_EQ(run_simulation({"As", "Kd"}, {}, 10, 20000, "texas_holdem", options), nine);
}

TEST(RangeEquity, DealsDependOnlyOnTheSeed) {
    const Spot& spot = BOARD_SPOTS[4];
    // Equal results over 1, 2 and 3 threads show the deals do not depend on how the work is split.
    EXPECT_EQ(monte_carlo(spot, 100000, 1), monte_carlo(spot, 100000, 2));
    EXPECT_EQ(monte_carlo(spot, 100000, 2), monte_carlo(spot, 100000, 3));
}

TEST(RangeEquity, RandomRangesDealAsNoRanges) {
    SimulationOptions plain;
    plain.seed = 7;
    plain.exact_budget = 0;
    // Four players means three opponents. A single "random" range and three spellings of the full
    // deck must reproduce the range-free result exactly.
    const auto base = run_simulation({"As", "Kd"}, {}, 4, 50000, "texas_holdem", plain);
    for (const std::vector<std::string>& ranges :
         {std::vector<std::string>{"random"}, {"*", "random", "top 100%"}}) {
        SimulationOptions options = plain;
        options.ranges = ranges;
        EXPECT_EQ(run_simulation({"As", "Kd"}, {}, 4, 50000, "texas_holdem", options), base);
    }
}

TEST(RangeEquity, RangesWithoutAHandFail) {
    struct Case {
        Cards hero;
        Cards board;
        std::vector<std::string> ranges;
        const char* message;
    };
    // The known cards and the other opponents' needs can leave a range no joint assignment of
    // disjoint combos. Three opponents on AA would need six aces, and five on "AA,KK" would need
    // five pairs from only four aces and four kings.
    const Case cases[] = {
        {{"As", "Ah"},
         {"Ad"},
         {"AA"},
         "Range 'AA' holds no hand once the known cards are removed."},
        {{"2c", "3c"},
         {},
         {"AsAh", "AA@0,AsAh"},
         "Range 'AA@0,AsAh' holds no hand once the known cards are removed."},
        {{"2c", "3c"}, {}, {"AA"}, "Range 'AA' holds no hand once the known cards are removed."},
        {{"2c", "3c"},
         {},
         {"AsAh", "AhKh"},
         "Range 'AhKh' holds no hand once the known cards are removed."},
        {{"2c", "3c"},
         {},
         {"AA,KK", "AA,KK", "AA,KK", "AA,KK", "AA,KK"},
         "Range 'AA,KK' holds no hand once the known cards are removed."},
    };
    for (const auto& c : cases) {
        SimulationOptions options;
        options.seed = 1;
        options.ranges = c.ranges;
        // A single range is shared by three opponents (four players); otherwise there is one range
        // per opponent.
        const int players = c.ranges.size() == 1 ? 4 : static_cast<int>(c.ranges.size()) + 1;
        try {
            run_simulation(c.hero, c.board, players, 1000, "texas_holdem", options);
            ADD_FAILURE() << "ran: " << c.message;
        } catch (const InputError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error_code_of(error), "INVALID_RANGE");
        }
    }
}

} // namespace
} // namespace feltwise::engine
