// Side-by-side driver for OMPEval's EquityCalculator (github zekyll/OMPEval), built outside the
// repository by bench/ompeval/run. Runs its Monte Carlo on one thread for a fixed time on the
// spots of bench/engine_bench.cpp and prints hands (deals) per second, one line per spot: per
// second of wall time (as OMPEval reports it) and per second of the process's CPU time (the
// figure to compare on a shared machine, as engine_bench's cpu column).
//
// Usage: driver [seconds per spot] [spot name prefix]
#include "omp/EquityCalculator.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Spot {
    const char* name;
    std::vector<std::string> ranges; // the hero first
    const char* board;
};

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string prefix = argc > 2 ? argv[2] : "";
    const std::vector<Spot> spots = {
        {"a_holdem_AsKd_vs1_preflop", {"AsKd", "random"}, ""},
        {"b_holdem_AsKd_vs5_preflop",
         {"AsKd", "random", "random", "random", "random", "random"},
         ""},
        {"c_holdem_AsKd_vs8_preflop",
         {"AsKd", "random", "random", "random", "random", "random", "random", "random", "random"},
         ""},
        {"d_holdem_AsKd_vs5_flop_QsJh2c",
         {"AsKd", "random", "random", "random", "random", "random"},
         "QsJh2c"},
        {"r_range_AKs_vs_QQ+AKo_preflop", {"AKs", "QQ+,AKo"}, ""},
        {"r_range_AKs_vs_QQ+AKo_flop_Qs7h2c", {"AKs", "QQ+,AKo"}, "Qs7h2c"},
    };
    for (const Spot& spot : spots) {
        if (std::string(spot.name).rfind(prefix, 0) != 0) {
            continue;
        }
        std::vector<omp::CardRange> ranges(spot.ranges.begin(), spot.ranges.end());
        omp::EquityCalculator calculator;
        calculator.setTimeLimit(seconds);
        // A standard-error target of 0 never ends the run early; one thread.
        const std::clock_t cpu_start = std::clock();
        calculator.start(ranges, omp::CardRange::getCardMask(spot.board), 0, false, 0.0, nullptr,
                         0.5, 1);
        calculator.wait();
        const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        const auto r = calculator.getResults();
        std::printf("ompeval %-36s hands_per_s=%.0f hands_per_cpu_s=%.0f equity=%.4f hands=%llu "
                    "time=%.2f cpu=%.2f\n",
                    spot.name, static_cast<double>(r.hands) / r.time,
                    static_cast<double>(r.hands) / cpu, r.equity[0] * 100.0,
                    static_cast<unsigned long long>(r.hands), r.time, cpu);
    }
    return 0;
}
