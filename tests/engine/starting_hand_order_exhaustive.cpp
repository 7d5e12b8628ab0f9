// The committed order of the starting hands (Learning/starting_hand_order.inc) against a fresh
// exact count: every hand's heads-up preflop equity against one random hand, counted by the
// exact enumeration, falls from the first hand to the last. About three seconds of CPU a hand.
#include "Learning/exact.hpp"
#include "Learning/range.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace feltwise::engine {
namespace {

// Twice the pot shares the hand wins over every run-out and opponent hand.
std::uint64_t points_of(std::string_view name) {
    const std::string hi{name[0], 's'};
    const std::string lo{name[1], name.size() == 3 && name[2] == 's' ? 's' : 'h'};
    const auto setup = detail::make_setup({hi, lo}, {}, 2, "texas_holdem");
    const auto tally = detail::run_exact(
        setup, static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));
    return 2 * tally.wins + tally.splits[2];
}

TEST(StartingHandOrder, FallsByExactEquityAgainstARandomHand) {
    std::set<std::string_view> names(STARTING_HAND_ORDER.begin(), STARTING_HAND_ORDER.end());
    ASSERT_EQ(names.size(), 169u);
    std::uint64_t previous = points_of(STARTING_HAND_ORDER[0]);
    for (size_t i = 1; i < STARTING_HAND_ORDER.size(); ++i) {
        const std::uint64_t points = points_of(STARTING_HAND_ORDER[i]);
        EXPECT_LE(points, previous)
            << STARTING_HAND_ORDER[i] << " after " << STARTING_HAND_ORDER[i - 1];
        previous = points;
    }
}

} // namespace
} // namespace feltwise::engine
