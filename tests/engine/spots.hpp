#pragma once
// Spots of the engine's tests and benchmark, and the plain enumeration that the exact count
// and the Monte Carlo runs are checked against.

#include "Learning/cards.hpp"
#include "Learning/evaluator.hpp"
#include "Learning/simulation_core.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace feltwise::engine::testing {

// One hand to compute: the hero's cards and the board as card texts, the players (hero
// included) and the variant.
struct Spot {
    const char* name;
    const char* hero;
    const char* board;
    int players;
    const char* variant;
};

// Every run-out and, seat by seat, every hand of the cards left, scored with the reference
// evaluator in plain loops: the counts an exact equity must reproduce. Each assignment of
// opponent hands is equally likely, as the simulation deals them.
inline detail::Tally brute_force(const std::vector<std::string>& hero_text,
                                 const std::vector<std::string>& board_text, int players,
                                 bool omaha) {
    std::vector<Card> hero;
    std::array<bool, DECK_SIZE> dead{};
    for (const auto& c : hero_text) {
        hero.push_back(*card_index(c));
        dead[hero.back()] = true;
    }
    std::array<Card, 5> run{};
    for (size_t i = 0; i < board_text.size(); ++i) {
        run[i] = *card_index(board_text[i]);
        dead[run[i]] = true;
    }
    const int hole = omaha ? 4 : 2;
    auto score = [&](const Card* h) {
        if (omaha) {
            return evaluate_omaha_cards(h, run.data());
        }
        const std::array<Card, 7> seven{h[0], h[1], run[0], run[1], run[2], run[3], run[4]};
        return evaluate_7_cards(seven.data());
    };
    detail::Tally tally;
    std::vector<std::array<Card, 4>> hands(static_cast<size_t>(players - 1));
    HandScore hero_score;
    std::function<void(size_t)> seat = [&](size_t p) {
        if (p == hands.size()) {
            int split = 1;
            bool lost = false;
            for (const auto& h : hands) {
                const HandScore s = score(h.data());
                lost = lost || s > hero_score;
                split += s == hero_score ? 1 : 0;
            }
            if (lost) {
                ++tally.losses;
            } else if (split == 1) {
                ++tally.wins;
            } else {
                ++tally.splits[static_cast<size_t>(split)];
            }
            return;
        }
        std::function<void(int, int)> pick = [&](int from, int k) {
            if (k == hole) {
                seat(p + 1);
                return;
            }
            for (int c = from; c < DECK_SIZE; ++c) {
                if (!dead[static_cast<size_t>(c)]) {
                    dead[static_cast<size_t>(c)] = true;
                    hands[p][static_cast<size_t>(k)] = static_cast<Card>(c);
                    pick(c + 1, k + 1);
                    dead[static_cast<size_t>(c)] = false;
                }
            }
        };
        pick(0, 0);
    };
    std::function<void(size_t, int)> deal_board = [&](size_t at, int from) {
        if (at == 5) {
            hero_score = score(hero.data());
            seat(0);
            return;
        }
        for (int c = from; c < DECK_SIZE; ++c) {
            if (!dead[static_cast<size_t>(c)]) {
                dead[static_cast<size_t>(c)] = true;
                run[at] = static_cast<Card>(c);
                deal_board(at + 1, c + 1);
                dead[static_cast<size_t>(c)] = false;
            }
        }
    };
    deal_board(board_text.size(), 0);
    return tally;
}

inline std::uint64_t total_of(const detail::Tally& t) {
    std::uint64_t n = t.wins + t.losses;
    for (auto s : t.splits) {
        n += s;
    }
    return n;
}

// The mean and variance of the hero's pot share (1 for a win, 1/w for a split among w, 0 for
// a loss) over the outcomes of a tally.
struct ShareMoments {
    double mean = 0.0;
    double variance = 0.0;
};

inline ShareMoments share_moments(const detail::Tally& t) {
    const double n = static_cast<double>(total_of(t));
    double sum = static_cast<double>(t.wins);
    double sum_sq = static_cast<double>(t.wins);
    for (size_t w = 2; w < t.splits.size(); ++w) {
        const double share = 1.0 / static_cast<double>(w);
        sum += static_cast<double>(t.splits[w]) * share;
        sum_sq += static_cast<double>(t.splits[w]) * share * share;
    }
    const double mean = sum / n;
    return {mean, std::max(0.0, sum_sq / n - mean * mean)};
}

} // namespace feltwise::engine::testing
