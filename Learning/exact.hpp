#pragma once
// Exact equity: every run-out of the board and every assignment of opponent hands counted once,
// each equally likely, with the tie accounting of the Monte Carlo deals (a split among w equal
// best hands counts in splits[w]). Opponents are seated in order, so the outcomes are the
// ordered selections of distinct hole-card sets, as the deals make them.

#include "simulation_core.hpp"

#include <cstdint>

namespace feltwise::engine::detail {

// Outcomes of the exact count of a spot: C(live, missing) run-outs times, for each opponent in
// turn, the hole-card sets left (saturating at the largest int64).
std::int64_t exact_outcomes(const Setup& setup);

// The work of the exact count in units of about one Hold'em hand ranked on one board, the
// measure of SimulationOptions::exact_budget (saturating at the largest int64).
std::int64_t exact_cost(const Setup& setup);

// The tally of every outcome, counted on `threads` threads (the counts do not depend on them).
Tally run_exact(const Setup& setup, int threads);

} // namespace feltwise::engine::detail
