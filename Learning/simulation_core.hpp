#pragma once
// The dealing loop shared by every way of scoring a deal.
//
// Each deal is a uniformly random ordered selection of distinct live cards, made by a partial
// Fisher-Yates shuffle of the live deck. The run-out is dealt first; then each opponent's hole
// cards are dealt when the scorer asks for them, so a scorer that knows the hero has lost may
// stop without dealing the rest (which is the same as dealing them and not looking).
//
// Randomness is counter-based: deal number n of a run draws from its own SplitMix64 stream,
// keyed by the run's one draw of the process-wide generator and by n, and starts from the deck
// in deck order. A deal's cards therefore depend only on the run's draw and n: not on the
// thread that deals it, nor on how many cards earlier deals used.

#include "cards.hpp"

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
    std::array<Card, DECK_SIZE> live_deck{}; // the same, padded to a fixed size for copying
    int opponents = 0;
    int hole = 2;
    bool omaha = false;
    int missing = 0; // board cards still to come
    int needed = 0;  // cards a full deal uses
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

// Deals per unit of work handed to a thread.
inline constexpr int BLOCK_DEALS = 4096;

constexpr std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The cards of one deal, dealt on demand.
class Deal {
public:
    Deal(const Setup& setup, std::uint64_t base, std::uint64_t number)
        : deck_(setup.live_deck), live_count_(static_cast<std::uint32_t>(setup.live.size())),
          state_(mix64(base ^ mix64(number + 0x9E3779B97F4A7C15ULL))) {}

    // The next N cards of the deal; valid until the deal ends.
    template <int N> const Card* take() {
        const std::uint32_t first = dealt_;
        for (int k = 0; k < N; k += 2) {
            const std::uint64_t bits = next();
            place(static_cast<std::uint32_t>(bits >> 32));
            if (k + 1 < N) {
                place(static_cast<std::uint32_t>(bits));
            }
        }
        return deck_.data() + first;
    }

    // The next `hole` (2 or 4) cards.
    const Card* take_hole(int hole) { return hole == 4 ? take<4>() : take<2>(); }

private:
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        return mix64(state_);
    }

    // Swaps a uniformly chosen undealt card into the next position. The choice is Lemire's
    // multiply-and-shift of 32 random bits, with the rare biased draw rejected and redrawn.
    void place(std::uint32_t bits) {
        const std::uint32_t bound = live_count_ - dealt_;
        std::uint64_t product = static_cast<std::uint64_t>(bits) * bound;
        if (static_cast<std::uint32_t>(product) < bound) {
            const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
            while (static_cast<std::uint32_t>(product) < threshold) {
                product = (next() >> 32) * bound;
            }
        }
        const auto j = dealt_ + static_cast<std::uint32_t>(product >> 32);
        std::swap(deck_[dealt_], deck_[j]);
        ++dealt_;
    }

    std::array<Card, DECK_SIZE> deck_{};
    std::uint32_t live_count_;
    std::uint32_t dealt_ = 0;
    std::uint64_t state_;
};

// A scorer is called once per deal with the complete run-out and the deal (from which it takes
// each opponent's hole cards in turn), and answers 0 when the hero loses, 1 when the hero wins
// alone, or w >= 2 when the hero splits with w - 1 opponents.
template <class Scorer>
Tally run_block(const Setup& setup, std::uint64_t base, std::uint64_t first_deal, int deals,
                Scorer& scorer) {
    std::array<Card, 5> runout{};
    std::copy(setup.board.begin(), setup.board.end(), runout.begin());
    const auto board_size = setup.board.size();

    Tally tally;
    for (int i = 0; i < deals; ++i) {
        Deal deal(setup, base, first_deal + static_cast<std::uint64_t>(i));
        // Deal the missing board cards; they occupy the first positions of the deal.
        switch (setup.missing) {
        case 5:
            std::copy_n(deal.template take<5>(), 5, runout.begin());
            break;
        case 2:
            std::copy_n(deal.template take<2>(), 2, runout.begin() + board_size);
            break;
        case 1:
            runout[4] = *deal.template take<1>();
            break;
        default:
            if (setup.missing > 0) {
                for (int k = 0; k < setup.missing; ++k) {
                    runout[board_size + static_cast<size_t>(k)] = *deal.template take<1>();
                }
            }
            break;
        }
        const int outcome = scorer(deal, runout.data());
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
