#pragma once
// Exact equity: every run-out of the board and every assignment of opponent hands counted once,
// each equally likely, with the tie accounting of the Monte Carlo deals (a split among w equal
// best hands counts in splits[w]). Opponents are seated in order, so the outcomes are the
// ordered selections of distinct hole-card sets, as the deals make them.

#include "simulation_core.hpp"

#include <cstdint>
#include <thread>
#include <vector>

namespace feltwise::engine::detail {

// Outcomes of the exact count of a spot: C(live, missing) run-outs times, for each opponent in
// turn, the hole-card sets left (saturating at the largest int64).
std::int64_t exact_outcomes(const Setup& setup);

// The work of the exact count in units of about one Hold'em hand ranked on one board, the
// measure of SimulationOptions::exact_budget (saturating at the largest int64).
std::int64_t exact_cost(const Setup& setup);

// The tally of every outcome, counted on `threads` threads (the counts do not depend on them).
Tally run_exact(const Setup& setup, int threads);

// Runs work(part) for every part at once, parts[0] on this thread and each other part on a
// thread of its own, and returns when all are done. The exact counts share their work out this
// way: each thread adds to a part of its own, and the caller sums the parts.
template <typename Part, typename Work>
void work_on_threads(std::vector<Part>& parts, const Work& work) {
    std::vector<std::jthread> pool;
    for (size_t i = 1; i < parts.size(); ++i) {
        pool.emplace_back(work, std::ref(parts[i]));
    }
    work(parts[0]);
}

} // namespace feltwise::engine::detail
