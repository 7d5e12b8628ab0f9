// The exact count against ranges: every run-out of the live cards times every joint assignment
// of combos to the range seats that shares no card with it or with each other, each counted
// with the product of its combos' weights (in lowest terms, range_simulation.hpp). A run-out is
// equally likely beside every assignment it misses, so these weighted counts are the exact
// distribution of the deals.

#include "range_simulation.hpp"

#include "exact.hpp"
#include "scorers.hpp"

#include <atomic>
#include <limits>
#include <thread>

namespace feltwise::engine::detail {
namespace {

// Every `k`-subset of `cards` (k at most 5), as card lists and masks.
void subsets(const std::vector<Card>& cards, int k, std::vector<std::array<Card, 5>>& lists,
             std::vector<std::uint64_t>& masks) {
    std::array<Card, 5> chosen{};
    auto visit = [&](auto&& self, int at, size_t from, std::uint64_t mask) -> void {
        if (at == k) {
            lists.push_back(chosen);
            masks.push_back(mask);
            return;
        }
        for (size_t i = from; i < cards.size(); ++i) {
            chosen[static_cast<size_t>(at)] = cards[i];
            self(self, at + 1, i + 1, mask | (1ULL << cards[i]));
        }
    };
    visit(visit, 0, 0, 0);
}

std::int64_t choose(std::int64_t n, int k) {
    std::int64_t c = 1;
    for (int i = 1; i <= k; ++i) {
        c = c * (n - i + 1) / i;
    }
    return c;
}

// A seat's combos on one board: their cards, weights and the outcome against the hero (0
// below, 1 equal, 2 above).
struct Ranked {
    std::vector<std::uint64_t> masks;
    std::vector<std::uint64_t> weights;
    std::vector<std::uint8_t> against;
};

struct Counts {
    std::array<std::uint64_t, MAX_PLAYERS + 1> by_split{}; // [0] losses, [1] wins, [w] splits
};

void count_seats(const std::vector<Ranked>& seats, size_t s, std::uint64_t used,
                 std::uint64_t weight, int ties, bool lost, Counts& counts) {
    if (s == seats.size()) {
        counts.by_split[lost ? 0 : static_cast<size_t>(1 + ties)] += weight;
        return;
    }
    const Ranked& seat = seats[s];
    for (size_t j = 0; j < seat.masks.size(); ++j) {
        if ((seat.masks[j] & used) == 0) {
            count_seats(seats, s + 1, used | seat.masks[j], weight * seat.weights[j],
                        ties + (seat.against[j] == 1 ? 1 : 0), lost || seat.against[j] == 2,
                        counts);
        }
    }
}

} // namespace

std::optional<std::int64_t> range_exact_cost(const Setup& setup, const RangePlan& plan) {
    if (plan.random_opponents != 0 || setup.omaha) {
        return std::nullopt;
    }
    const long double runouts = static_cast<long double>(
        choose(static_cast<std::int64_t>(setup.live.size()), setup.missing));
    long double ranked = 0;
    long double joint = 1;
    long double weight = runouts;
    for (const auto& seat : plan.seats) {
        ranked += static_cast<long double>(seat.masks.size());
        joint *= static_cast<long double>(seat.masks.size());
        weight *= static_cast<long double>(seat.total);
    }
    // The weighted counts must fit their 64-bit counters.
    if (weight >= 0x1p62L) {
        return std::nullopt;
    }
    const long double cost = runouts * (ranked + joint);
    return cost >= 0x1p62L ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(cost);
}

Tally run_range_exact(const Setup& setup, const RangePlan& plan, int threads) {
    std::vector<std::array<Card, 5>> lists;
    std::vector<std::uint64_t> masks;
    subsets(setup.live, setup.missing, lists, masks);
    const size_t total = masks.size();
    constexpr size_t CHUNK = 16;
    std::atomic<size_t> next{0};
    std::vector<Counts> counts(static_cast<size_t>(std::max(threads, 1)));
    auto work = [&](Counts& mine) {
        HoldemScorer scorer(setup);
        std::array<Card, 5> board{};
        std::copy(setup.board.begin(), setup.board.end(), board.begin());
        const size_t known = setup.board.size();
        std::vector<Ranked> seats(plan.seats.size());
        for (size_t from = next.fetch_add(CHUNK); from < total; from = next.fetch_add(CHUNK)) {
            for (size_t r = from; r < std::min(total, from + CHUNK); ++r) {
                std::copy_n(lists[r].begin(), setup.missing, board.begin() + known);
                scorer.use_board(board.data());
                const fast::HandClass hero = scorer.rank_hole(setup.hero.data());
                for (size_t s = 0; s < plan.seats.size(); ++s) {
                    const RangeSeat& seat = plan.seats[s];
                    Ranked& ranked = seats[s];
                    ranked.masks.clear();
                    ranked.weights.clear();
                    ranked.against.clear();
                    for (size_t j = 0; j < seat.masks.size(); ++j) {
                        if ((seat.masks[j] & masks[r]) != 0) {
                            continue;
                        }
                        const fast::HandClass other = scorer.rank_hole(seat.cards[j].data());
                        ranked.masks.push_back(seat.masks[j]);
                        ranked.weights.push_back(seat.weights[j]);
                        ranked.against.push_back(
                            static_cast<std::uint8_t>((other >= hero) + (other > hero)));
                    }
                }
                count_seats(seats, 0, masks[r], 1, 0, false, mine);
            }
        }
    };
    work_on_threads(counts, work);
    Tally tally;
    for (const auto& c : counts) {
        tally.losses += c.by_split[0];
        tally.wins += c.by_split[1];
        for (size_t w = 2; w < c.by_split.size(); ++w) {
            tally.splits[w] += c.by_split[w];
        }
    }
    return tally;
}

} // namespace feltwise::engine::detail
