// Engine benchmarks: evaluators per second, and run_simulation against the straightforward
// reference on fixed scenarios. After the timings it prints a signature of seeded results, so a
// change that alters any result shows at once.
#include "Learning/evaluator.hpp"
#include "Learning/fast_eval.hpp"
#include "Learning/simulation.hpp"
#include "platform/real_format.hpp"
#include "tests/engine/spots.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <random>

namespace feltwise::engine {
namespace {

using testing::Spot;

// (a)-(f) of the comparison; (b) is also "six players on a flop" with a board, see (d).
const Spot SCENARIOS[] = {
    {"a_holdem_AsKd_vs1_preflop", "As Kd", "", 2, "texas_holdem"},
    {"b_holdem_AsKd_vs5_preflop", "As Kd", "", 6, "texas_holdem"},
    {"c_holdem_AsKd_vs8_preflop", "As Kd", "", 9, "texas_holdem"},
    {"d_holdem_AsKd_vs5_flop_QsJh2c", "As Kd", "Qs Jh 2c", 6, "texas_holdem"},
    {"e_omaha_AsKsQhJh_vs8_preflop", "As Ks Qh Jh", "", 9, "omaha"},
    {"f_omaha_AsKsQhJh_vs1_preflop", "As Ks Qh Jh", "", 2, "omaha"},
};

std::vector<std::array<Card, 9>> random_hands(int count) {
    std::mt19937_64 rng(1);
    std::vector<std::array<Card, 9>> hands(static_cast<size_t>(count));
    std::array<Card, DECK_SIZE> deck{};
    for (int i = 0; i < DECK_SIZE; ++i) {
        deck[static_cast<size_t>(i)] = static_cast<Card>(i);
    }
    for (auto& hand : hands) {
        for (size_t i = 0; i < 9; ++i) {
            std::swap(deck[i], deck[i + rng() % (DECK_SIZE - i)]);
            hand[i] = deck[i];
        }
    }
    return hands;
}

std::vector<std::vector<std::string>> as_strings(const std::vector<std::array<Card, 9>>& hands) {
    std::vector<std::vector<std::string>> out;
    for (const auto& hand : hands) {
        std::vector<std::string> cards;
        for (Card c : hand) {
            cards.push_back(card_name(c));
        }
        out.push_back(std::move(cards));
    }
    return out;
}

const auto HANDS = random_hands(4096);
const auto HAND_TEXTS = as_strings(HANDS);

void BM_evaluate_5(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const auto& h = HAND_TEXTS[i++ & 4095];
        benchmark::DoNotOptimize(evaluate_5(std::span(h.data(), 5)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_evaluate_5);

void BM_evaluate_7(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const auto& h = HAND_TEXTS[i++ & 4095];
        benchmark::DoNotOptimize(evaluate_7(std::span(h.data(), 7)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_evaluate_7);

void BM_evaluate_omaha(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const auto& h = HAND_TEXTS[i++ & 4095];
        benchmark::DoNotOptimize(
            evaluate_omaha(std::span(h.data(), 4), std::span(h.data() + 4, 5)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_evaluate_omaha);

void BM_fast_rank_7(benchmark::State& state) {
    fast::tables();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fast::rank_7(HANDS[i++ & 4095].data()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fast_rank_7);

void BM_fast_rank_omaha(benchmark::State& state) {
    fast::tables();
    size_t i = 0;
    for (auto _ : state) {
        const auto& h = HANDS[i++ & 4095];
        benchmark::DoNotOptimize(fast::rank_omaha(h.data(), h.data() + 4));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fast_rank_omaha);

// run_simulation(scenario, deals, threads); threads 0 selects the reference.
void BM_run_simulation(benchmark::State& state) {
    const Spot& s = SCENARIOS[state.range(0)];
    const int deals = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const auto hero = parse_cards(s.hero);
    const auto board = parse_cards(s.board);
    fast::tables();
    seed_generator(1);
    for (auto _ : state) {
        if (threads == 0) {
            benchmark::DoNotOptimize(
                run_simulation_reference(hero, board, s.players, deals, s.variant));
        } else {
            SimulationOptions options;
            options.threads = threads;
            benchmark::DoNotOptimize(
                run_simulation(hero, board, s.players, deals, s.variant, options));
        }
    }
    state.SetLabel(std::string(s.name) +
                   (threads == 0 ? " reference" : " threads=" + std::to_string(threads)));
    state.counters["deals_per_s"] =
        benchmark::Counter(static_cast<double>(deals) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void simulation_args(benchmark::internal::Benchmark* b) {
    for (int s = 0; s < 6; ++s) {
        for (int deals : {15000, 1000000}) {
            for (int threads : {0, 1, 2}) {
                b->Args({s, deals, threads});
            }
        }
    }
}
BENCHMARK(BM_run_simulation)->Apply(simulation_args)->Unit(benchmark::kMillisecond)->UseRealTime();

// Spots small enough to count exactly: the exact count (threads 1 and 2) beside today's
// 15,000-deal Monte Carlo run of the same spot (exact_budget 0, one thread as the front ends
// run it).
const Spot EXACT_SPOTS[] = {
    {"x_holdem_AhKh_vs1_flop_Qh7h2c", "Ah Kh", "Qh 7h 2c", 2, "texas_holdem"},
    {"x_holdem_AhKh_vs1_turn_Qh7h2c3d", "Ah Kh", "Qh 7h 2c 3d", 2, "texas_holdem"},
    {"x_holdem_AhKh_vs1_river_Qh7h2c3d9s", "Ah Kh", "Qh 7h 2c 3d 9s", 2, "texas_holdem"},
    {"x_holdem_AhKh_vs2_turn_Qh7h2c3d", "Ah Kh", "Qh 7h 2c 3d", 3, "texas_holdem"},
    {"x_holdem_AhKh_vs2_river_Qh7h2c3d9s", "Ah Kh", "Qh 7h 2c 3d 9s", 3, "texas_holdem"},
    {"x_omaha_AsKsQhJh_vs1_turn_Ts9h2s3c", "As Ks Qh Jh", "Ts 9h 2s 3c", 2, "omaha"},
    {"x_omaha_AsKsQhJh_vs1_river_Ts9h2s3c4d", "As Ks Qh Jh", "Ts 9h 2s 3c 4d", 2, "omaha"},
};

// run_simulation on EXACT_SPOTS[spot]: mode 0 deals 15,000 (one thread), mode 1 and 2 count
// exactly on that many threads.
void BM_exact(benchmark::State& state) {
    const Spot& s = EXACT_SPOTS[state.range(0)];
    const int mode = static_cast<int>(state.range(1));
    const auto hero = parse_cards(s.hero);
    const auto board = parse_cards(s.board);
    fast::tables();
    SimulationOptions options;
    options.seed = 1;
    options.threads = mode == 0 ? 1 : mode;
    options.exact_budget = mode == 0 ? 0 : std::numeric_limits<std::int64_t>::max();
    SimulationResult last;
    for (auto _ : state) {
        last = run_simulation(hero, board, s.players, 15000, s.variant, options);
        benchmark::DoNotOptimize(last);
    }
    state.SetLabel(std::string(s.name) +
                   (mode == 0 ? " 15000 deals" : " exact threads=" + std::to_string(mode)));
    state.counters["outcomes"] = static_cast<double>(last.outcomes);
}
BENCHMARK(BM_exact)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Spots with opponents' ranges: deals per CPU second of a one-thread Monte Carlo run (exact
// counts off), for bench/ompeval/ranges_side_by_side. The first two are OMPEval's range spots
// (its hero holds the range AKs; ours the one combo As Ks, the same equity preflop).
struct RangeSpot {
    const char* name;
    const char* hero;
    const char* board;
    int players;
    std::vector<std::string> ranges; // one for every opponent, or one per opponent
};

const RangeSpot RANGE_SPOTS[] = {
    {"r_range_AKs_vs_QQ+AKo_preflop", "As Ks", "", 2, {"QQ+,AKo"}},
    {"r_range_AKs_vs_QQ+AKo_flop_Qs7h2c", "As Ks", "Qs 7h 2c", 2, {"QQ+,AKo"}},
    // One combo against a range whose rest it blocks; the second draw is counted out.
    {"r_blocked_22_vs_AhKh_and_AhKh+72o@0.01_flop",
     "2c 2d",
     "Ts 9s 3d",
     3,
     {"AhKh", "AhKh,72o@0.01"}},
    {"r_AsKd_vs5_top15pct_preflop", "As Kd", "", 6, {"top 15%"}},
    // Nine opponents on top 15%: the joint draw is accepted too rarely, so deals are drawn seat
    // after seat and weighted.
    {"r_AsKd_vs9_top15pct_preflop_weighted", "As Kd", "", 10, {"top 15%"}},
};

// run_simulation on RANGE_SPOTS[spot], one thread, 1,000,000 deals.
void BM_range(benchmark::State& state) {
    const RangeSpot& s = RANGE_SPOTS[state.range(0)];
    const auto hero = parse_cards(s.hero);
    const auto board = parse_cards(s.board);
    fast::tables();
    SimulationOptions options;
    options.seed = 1;
    options.threads = 1;
    options.exact_budget = 0;
    options.ranges = s.ranges;
    constexpr int deals = 1000000;
    SimulationResult last;
    for (auto _ : state) {
        last = run_simulation(hero, board, s.players, deals, "texas_holdem", options);
        benchmark::DoNotOptimize(last);
    }
    state.SetLabel(std::string(s.name) + " equity=" + format_real(last.equity_pct));
    state.counters["deals_per_s"] =
        benchmark::Counter(static_cast<double>(deals) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_range)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// FNV-1a over the JSON text of seeded results of every scenario.
void print_signature() {
    std::uint64_t hash = 1469598103934665603ULL;
    for (const auto& s : SCENARIOS) {
        seed_generator(20261215);
        const auto result =
            run_simulation(parse_cards(s.hero), parse_cards(s.board), s.players, 100000, s.variant);
        // The hash covers the first five members, the figures of the deals themselves; the
        // line shows the members appended after them too.
        ordered_json figures = result.to_json();
        for (const char* appended : {"method", "outcomes", "std_error_pct"}) {
            figures.erase(appended);
        }
        const std::string text = dump_line(figures);
        std::printf("signature %-32s %s\n", s.name, dump_line(result.to_json()).c_str());
        for (unsigned char c : text) {
            hash = (hash ^ c) * 1099511628211ULL;
        }
    }
    std::printf("signature %016llx\n", static_cast<unsigned long long>(hash));
}

} // namespace
} // namespace feltwise::engine

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    feltwise::engine::print_signature();
    return 0;
}
