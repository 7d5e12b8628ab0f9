#include "exact.hpp"

#include "scorers.hpp"

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace feltwise::engine::detail {
namespace {

Tally sum_of(const std::vector<Tally>& tallies) {
    Tally sum;
    for (const auto& t : tallies) {
        sum.add(t);
    }
    return sum;
}

// C(n, k) for a deck's numbers (n at most 52, so no step overflows).
std::int64_t choose(int n, int k) {
    if (k < 0 || k > n) {
        return 0;
    }
    // C(n, i) = C(n, i - 1) * (n - i + 1) / i stays whole at every step.
    std::int64_t c = 1;
    for (int i = 1; i <= k; ++i) {
        c = c * (n - i + 1) / i;
    }
    return c;
}

std::int64_t multiply_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::int64_t>::max() : p;
}

// The ordered opponent hands left once a run-out is dealt from `left` live cards.
std::int64_t opponent_outcomes(const Setup& setup, int left) {
    std::int64_t count = 1;
    for (int p = 0; p < setup.opponents; ++p) {
        count = multiply_saturating(count, choose(left - p * setup.hole, setup.hole));
    }
    return count;
}

// Every k-subset of `cards`, in lexicographic order of positions, as masks and card lists.
struct Subsets {
    std::vector<std::array<Card, 5>> cards;
    std::vector<std::uint64_t> masks;
};

Subsets subsets_of(const std::vector<Card>& from, int k) {
    Subsets out;
    if (k == 0) {
        out.cards.push_back({});
        out.masks.push_back(0);
        return out;
    }
    const int n = static_cast<int>(from.size());
    std::array<int, 5> at{};
    for (int i = 0; i < k; ++i) {
        at[static_cast<size_t>(i)] = i;
    }
    for (;;) {
        std::array<Card, 5> cards{};
        std::uint64_t mask = 0;
        for (int i = 0; i < k; ++i) {
            cards[static_cast<size_t>(i)] = from[static_cast<size_t>(at[static_cast<size_t>(i)])];
            mask |= 1ULL << cards[static_cast<size_t>(i)];
        }
        out.cards.push_back(cards);
        out.masks.push_back(mask);
        int i = k - 1;
        while (i >= 0 && at[static_cast<size_t>(i)] == n - k + i) {
            --i;
        }
        if (i < 0) {
            break;
        }
        ++at[static_cast<size_t>(i)];
        for (int j = i + 1; j < k; ++j) {
            at[static_cast<size_t>(j)] = at[static_cast<size_t>(j - 1)] + 1;
        }
    }
    return out;
}

// Counts the ordered selections of distinct hands for the opponents from `i` on, among the
// hands that do not beat the hero (`ties` of them tie so far); selections where any opponent
// beats the hero are losses and are found as the rest of the run-out's outcomes.
struct Candidates {
    std::vector<std::uint64_t> masks;
    std::vector<std::uint8_t> ties; // 1 for a hand equal to the hero's
};

void count_from(const Candidates& c, int i, int opponents, std::uint64_t used, int ties,
                std::array<std::uint64_t, MAX_PLAYERS + 1>& by_split) {
    const size_t n = c.masks.size();
    if (i == opponents - 1) {
        for (size_t h = 0; h < n; ++h) {
            if ((c.masks[h] & used) == 0) {
                ++by_split[static_cast<size_t>(1 + ties + c.ties[h])];
            }
        }
        return;
    }
    for (size_t h = 0; h < n; ++h) {
        if ((c.masks[h] & used) == 0) {
            count_from(c, i + 1, opponents, used | c.masks[h], ties + c.ties[h], by_split);
        }
    }
}

// Deals the run-outs to the threads, in chunks of 16 to whichever thread asks first. Each thread
// makes its scorer and, with `make_score()`, its scoring step, which then gets each run-out it
// takes: the scorer on the board that run-out completes, the board, the run-out's index and the
// hero's class on it, and the thread's tally.
template <class Scorer, class MakeScore>
Tally over_runouts(const Setup& setup, const Subsets& runouts, int threads, MakeScore make_score) {
    const size_t total = runouts.masks.size();
    constexpr size_t CHUNK = 16;
    std::atomic<size_t> next{0};
    std::vector<Tally> tallies(static_cast<size_t>(std::max(threads, 1)));

    auto work = [&](Tally& tally) {
        Scorer scorer(setup);
        auto score = make_score();
        std::array<Card, 5> board{};
        std::copy(setup.board.begin(), setup.board.end(), board.begin());
        const size_t known = setup.board.size();
        for (size_t from = next.fetch_add(CHUNK); from < total; from = next.fetch_add(CHUNK)) {
            const size_t to = std::min(total, from + CHUNK);
            for (size_t r = from; r < to; ++r) {
                std::copy_n(runouts.cards[r].begin(), setup.missing, board.begin() + known);
                scorer.use_board(board.data());
                const fast::HandClass hero = scorer.rank_hole(setup.hero.data());
                score(scorer, board, r, hero, tally);
            }
        }
    };
    work_on_threads(tallies, work);
    return sum_of(tallies);
}

template <class Scorer> Tally count_all(const Setup& setup, int threads) {
    const Subsets runouts = subsets_of(setup.live, setup.missing);
    const Subsets hands = subsets_of(setup.live, setup.hole);
    const int left = static_cast<int>(setup.live.size()) - setup.missing;
    const auto per_runout = static_cast<std::uint64_t>(opponent_outcomes(setup, left));
    return over_runouts<Scorer>(setup, runouts, threads, [&] {
        Candidates candidates;
        candidates.masks.reserve(hands.masks.size());
        candidates.ties.reserve(hands.masks.size());
        return [&hands, &runouts, &setup, per_runout, candidates = std::move(candidates)](
                   Scorer& scorer, const std::array<Card, 5>&, size_t r, fast::HandClass hero,
                   Tally& tally) mutable {
            const std::uint64_t dead = runouts.masks[r];
            candidates.masks.clear();
            candidates.ties.clear();
            for (size_t h = 0; h < hands.masks.size(); ++h) {
                if ((hands.masks[h] & dead) != 0) {
                    continue;
                }
                const fast::HandClass other = scorer.rank_hole(hands.cards[h].data());
                if (other <= hero) {
                    candidates.masks.push_back(hands.masks[h]);
                    candidates.ties.push_back(other == hero ? 1 : 0);
                }
            }
            std::array<std::uint64_t, MAX_PLAYERS + 1> by_split{};
            count_from(candidates, 0, setup.opponents, 0, 0, by_split);
            std::uint64_t counted = 0;
            for (auto n : by_split) {
                counted += n;
            }
            tally.wins += by_split[1];
            for (size_t w = 2; w < by_split.size(); ++w) {
                tally.splits[w] += by_split[w];
            }
            tally.losses += per_runout - counted;
        };
    });
}

// Heads-up Hold'em: an opponent's hand without a flush ranks by its two ranks alone, so hands
// are counted by rank pair (91 table entries, times the live cards of those ranks) and only
// the hands that can make a flush are ranked one by one: both cards of the suit the board
// holds three times. A board with four or five of a suit ranks every hand.
Tally count_heads_up_holdem(const Setup& setup, int threads) {
    const Subsets runouts = subsets_of(setup.live, setup.missing);
    const Subsets hands = subsets_of(setup.live, 2);
    const fast::Tables& t = fast::tables();
    std::array<int, 13> live_ranks{};
    for (Card c : setup.live) {
        ++live_ranks[c / 4u];
    }
    return over_runouts<HoldemScorer>(setup, runouts, threads, [&] {
        return [&](HoldemScorer& scorer, const std::array<Card, 5>& board, size_t r,
                   fast::HandClass hero, Tally& tally) {
            const std::uint64_t dead = runouts.masks[r];
            // Outcomes by the opponent's class: below, equal to or above the hero's.
            std::array<std::uint64_t, 3> by{};
            auto add = [&](fast::HandClass other, std::int64_t n) {
                by[static_cast<size_t>((other >= hero) + (other > hero))] +=
                    static_cast<std::uint64_t>(n);
            };
            std::array<int, 4> suits{};
            for (Card c : board) {
                ++suits[c % 4u];
            }
            const int flush_suit =
                static_cast<int>(std::max_element(suits.begin(), suits.end()) - suits.begin());
            const int suited = suits[static_cast<size_t>(flush_suit)];
            if (suited >= 4) {
                for (size_t h = 0; h < hands.masks.size(); ++h) {
                    if ((hands.masks[h] & dead) == 0) {
                        add(scorer.rank_hole(hands.cards[h].data()), 1);
                    }
                }
            } else {
                std::array<int, 13> a = live_ranks;
                for (int i = 0; i < setup.missing; ++i) {
                    --a[runouts.cards[r][static_cast<size_t>(i)] / 4u];
                }
                const fast::HandClass* row = &t.holdem[static_cast<size_t>(fast::board_index_sorted(
                                                           fast::sorted_ranks_5(board.data()))) *
                                                       fast::PAIR_COUNT];
                for (int p = 0; p < 13; ++p) {
                    const auto ap = a[static_cast<size_t>(p)];
                    add(row[t.pair[static_cast<size_t>(p)][static_cast<size_t>(p)]],
                        ap * (ap - 1) / 2);
                    for (int q = p + 1; q < 13; ++q) {
                        add(row[t.pair[static_cast<size_t>(p)][static_cast<size_t>(q)]],
                            ap * a[static_cast<size_t>(q)]);
                    }
                }
                if (suited == 3) {
                    // Two live cards of the suit make a flush class in place of their
                    // rank pair's, where it is higher.
                    unsigned board_mask = 0;
                    for (Card c : board) {
                        board_mask |=
                            c % 4u == static_cast<unsigned>(flush_suit) ? 1u << (c / 4u) : 0u;
                    }
                    std::array<Card, 13> cards{};
                    int n = 0;
                    for (Card c : setup.live) {
                        if (c % 4u == static_cast<unsigned>(flush_suit) &&
                            (dead & (1ULL << c)) == 0) {
                            cards[static_cast<size_t>(n++)] = c;
                        }
                    }
                    for (int i = 0; i < n; ++i) {
                        for (int j = i + 1; j < n; ++j) {
                            const Card x = cards[static_cast<size_t>(i)];
                            const Card y = cards[static_cast<size_t>(j)];
                            const fast::HandClass plain = row[t.pair[x / 4u][y / 4u]];
                            const fast::HandClass flush =
                                t.flush[board_mask | (1u << (x / 4u)) | (1u << (y / 4u))];
                            if (flush > plain) {
                                add(plain, -1);
                                add(flush, 1);
                            }
                        }
                    }
                }
            }
            tally.wins += by[0];
            tally.splits[2] += by[1];
            tally.losses += by[2];
        };
    });
}

} // namespace

std::int64_t exact_cost(const Setup& setup) {
    const int live = static_cast<int>(setup.live.size());
    const std::int64_t runouts = choose(live, setup.missing);
    const int left = live - setup.missing;
    if (!setup.omaha && setup.opponents == 1) {
        // 91 rank pairs and the few suited hands on most boards.
        return multiply_saturating(runouts, 150);
    }
    std::int64_t per_runout = choose(left, setup.hole) * (setup.omaha ? 10 : 1);
    if (setup.opponents > 1) {
        // The seats after the first visit at most every selection that does not lose.
        per_runout += opponent_outcomes(setup, left) / 4;
    }
    return multiply_saturating(runouts, per_runout);
}

std::int64_t exact_outcomes(const Setup& setup) {
    const int live = static_cast<int>(setup.live.size());
    return multiply_saturating(choose(live, setup.missing),
                               opponent_outcomes(setup, live - setup.missing));
}

Tally run_exact(const Setup& setup, int threads) {
    if (!setup.omaha && setup.opponents == 1) {
        return count_heads_up_holdem(setup, threads);
    }
    return setup.omaha ? count_all<OmahaScorer>(setup, threads)
                       : count_all<HoldemScorer>(setup, threads);
}

} // namespace feltwise::engine::detail
