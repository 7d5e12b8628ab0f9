#pragma once
// The dealing loop shared by every way of scoring a deal. A scorer sees the opponents' hole
// cards (one block of `hole` cards each, in draw order) and the complete run-out, and answers
// 0 when the hero loses, 1 when the hero wins alone, or w >= 2 when the hero splits with w - 1
// opponents.

#include "cards.hpp"
#include "deal_rng.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace feltwise::engine::detail {

// A validated simulation request in deck indices.
struct Setup {
    std::vector<Card> hero;
    std::vector<Card> board;
    std::vector<Card> live; // the deck without hero and board cards, in deck order
    int opponents = 0;
    int hole = 2;
    bool omaha = false;
    int missing = 0; // board cards still to come
    int needed = 0;  // cards drawn per deal
};

// Outcome counts of a run; splits[w] counts deals split among w players.
struct Tally {
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::array<std::uint64_t, 10> splits{};

    void add(const Tally& other) {
        wins += other.wins;
        losses += other.losses;
        for (size_t w = 0; w < splits.size(); ++w) {
            splits[w] += other.splits[w];
        }
    }
};

// Deals per generator stream. Fixed, so that results do not depend on how blocks are shared
// among threads.
inline constexpr int BLOCK_DEALS = 4096;

template <class Scorer>
Tally run_block(const Setup& setup, std::uint64_t base, std::uint64_t block, int deals,
                Scorer& scorer) {
    DealRng rng(base, block);
    std::array<Card, DECK_SIZE> deck{};
    const auto live_count = static_cast<std::uint32_t>(setup.live.size());
    std::copy(setup.live.begin(), setup.live.end(), deck.begin());
    std::array<Card, 5> runout{};
    std::copy(setup.board.begin(), setup.board.end(), runout.begin());
    const int dealt_hole = setup.opponents * setup.hole;
    const auto board_size = setup.board.size();
    const auto needed = static_cast<std::uint32_t>(setup.needed);

    Tally tally;
    for (int deal = 0; deal < deals; ++deal) {
        // Partial Fisher-Yates: the first `needed` entries become a uniformly random ordered
        // selection of distinct live cards, whatever order the deck was left in.
        for (std::uint32_t i = 0; i < needed; ++i) {
            const std::uint32_t j = i + rng.below(live_count - i);
            std::swap(deck[i], deck[j]);
        }
        for (int k = 0; k < setup.missing; ++k) {
            runout[board_size + static_cast<size_t>(k)] = deck[static_cast<size_t>(dealt_hole + k)];
        }
        const int outcome = scorer(deck.data(), runout.data());
        if (outcome == 0) {
            ++tally.losses;
        } else if (outcome == 1) {
            ++tally.wins;
        } else {
            ++tally.splits[static_cast<size_t>(outcome)];
        }
    }
    return tally;
}

} // namespace feltwise::engine::detail
