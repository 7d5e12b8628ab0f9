#pragma once
// The dealing loop shared by every way of scoring a deal.
//
// Each deal is a uniformly random ordered selection of distinct live cards, made by a partial
// Fisher-Yates shuffle of the live deck. The run-out is dealt first; then each opponent's hole
// cards are dealt when the scorer asks for them, so a scorer that knows the hero has lost may
// stop without dealing the rest (which is the same as dealing them and not looking).
//
// Randomness is counter-based: deal number n of a run draws from its own range of a SplitMix64
// sequence seeded with the run's one draw of the process-wide generator, and starts from the
// deck in deck order. A deal's cards therefore depend only on the run's draw and n: not on the
// thread that deals it, nor on how many cards earlier deals used.

#include "cards.hpp"
#include "simulation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::engine::detail {

// A validated simulation request in deck indices.
struct Setup {
    std::vector<Card> hero;
    std::vector<Card> board;
    std::vector<Card> live;                  // the deck without hero and board cards, in deck order
    std::array<Card, DECK_SIZE> live_deck{}; // the same, padded to a fixed size for copying
    int opponents = 0;
    int hole = 2;
    bool omaha = false;
    int missing = 0; // board cards still to come
    int needed = 0;  // cards a full deal uses
};

// Validates a request and turns it into deck indices (the checks of run_simulation).
Setup make_setup(const std::vector<std::string>& hero, const std::vector<std::string>& board,
                 int players, std::string_view variant);

// Outcome counts of a run; splits[w] counts deals split among w players.
struct Tally {
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::array<std::uint64_t, MAX_PLAYERS + 1> splits{};

    void add(const Tally& other) {
        wins += other.wins;
        losses += other.losses;
        for (size_t w = 0; w < splits.size(); ++w) {
            splits[w] += other.splits[w];
        }
    }
};

// The results of a tally: over `iterations` deals (with the standard error of the equity), or
// of an exact count over the tally's own total; and that standard error alone, in points.
SimulationResult make_result(const Tally& tally, int iterations);
SimulationResult make_exact_result(const Tally& tally, int iterations);
double standard_error_pct(const Tally& tally, double deals);

// Deals per unit of work handed to a thread.
inline constexpr int BLOCK_DEALS = 4096;

// Blocks of a run of `iterations` deals (the last may be short), in 64-bit arithmetic so that
// every count up to the largest int works.
constexpr std::int64_t block_count(std::int64_t iterations) {
    return iterations <= 0 ? 0 : (iterations + BLOCK_DEALS - 1) / BLOCK_DEALS;
}

// Deals in block `block` of such a run.
constexpr int block_deals(std::int64_t iterations, std::int64_t block) {
    return static_cast<int>(std::min<std::int64_t>(BLOCK_DEALS, iterations - block * BLOCK_DEALS));
}

constexpr std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

inline constexpr std::uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ULL;

// The cards of one deal, dealt on demand.
//
// Deal n's random words are the SplitMix64 outputs at positions n * 2^32 + 1, + 2, ... of the
// sequence seeded with the run's draw: every deal owns a range that no other deal of a run
// (at most 2^31 of them) reaches, and each word costs one mix of a counter.
class Deal {
  public:
    // The words a full deal needs are mixed at once, in a loop the branch predictor learns;
    // the rare redraws of the Lemire choice add words as they go.
    Deal() = default;
    Deal(const Setup& setup, std::uint64_t base, std::uint64_t number) {
        start(setup, base, number);
    }

    // Begins deal `number` afresh.
    void start(const Setup& setup, std::uint64_t base, std::uint64_t number) {
        deck_ = setup.live_deck;
        live_count_ = static_cast<std::uint32_t>(setup.live.size());
        needed_ = static_cast<std::uint32_t>(setup.needed);
        dealt_ = 0;
        used_ = 0;
        state_ = base + (number << 32) * GOLDEN_GAMMA;
        const std::uint32_t words = (needed_ + 3) / 4;
        for (std::uint32_t w = 0; w < words; ++w) {
            words_[w] = mix64(state_ += GOLDEN_GAMMA);
        }
        available_ = 4 * words;
    }

    // The next N cards of the deal; valid until the deal ends.
    //
    // Cards are bytes, and a store through a byte may alias anything, so the dealing state is
    // held in locals (registers) while cards are swapped, and written back once.
    template <int N> const Card* take() {
        const std::uint32_t first = dealt_;
        std::uint32_t dealt = dealt_;
        std::uint32_t used = used_;
        const std::uint32_t live = live_count_;
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) {
            const std::uint32_t bound = live - dealt;
            std::uint32_t product = chunk(used++) * bound;
            if ((product & 0xFFFFu) < bound) [[unlikely]] {
                product = redraw(product, bound, used, dealt);
            }
            const auto j = dealt + (product >> 16);
            const Card picked = deck_[j];
            deck_[j] = deck_[dealt];
            deck_[dealt] = picked;
            ++dealt;
        }
        dealt_ = dealt;
        used_ = used;
        return deck_.data() + first;
    }

    // The next `hole` (2 or 4) cards.
    const Card* take_hole(int hole) {
        return hole == 4 ? take<4>() : take<2>();
    }

  private:
    // Words kept; the unread ones never number more than 12 (ten Omaha players use 41 cards).
    static constexpr std::uint32_t RING = 16;

    // Random 16-bit chunk number k of the deal; each word gives four, low bits first (read as
    // 16-bit pieces of the little-endian words, one load).
    std::uint32_t chunk(std::uint32_t k) const {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint16_t bits = 0;
            std::memcpy(
                &bits, reinterpret_cast<const unsigned char*>(words_.data()) + 2 * (k % (4 * RING)),
                sizeof bits);
            return bits;
        } else {
            return static_cast<std::uint16_t>(words_[(k / 4) % RING] >> (16 * (k % 4)));
        }
    }

    // Lemire's multiply-and-shift: a product whose low half is under 2^16 mod bound is biased
    // and is drawn again. Each redraw takes a chunk beyond those the deal was given, so a word
    // is added whenever the chunks left fall short of the cards still to deal.
    std::uint32_t redraw(std::uint32_t product, std::uint32_t bound, std::uint32_t& used,
                         std::uint32_t dealt) {
        const std::uint32_t threshold = 0x10000u % bound;
        while ((product & 0xFFFFu) < threshold) {
            if (available_ - used < needed_ - dealt) {
                words_[(available_ / 4) % RING] = mix64(state_ += GOLDEN_GAMMA);
                available_ += 4;
            }
            product = chunk(used++) * bound;
        }
        return product;
    }

    std::array<Card, DECK_SIZE> deck_{};
    std::uint32_t live_count_ = 0;
    std::uint32_t needed_ = 0;
    std::uint32_t dealt_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t available_ = 0;
    std::uint64_t state_ = 0;
    std::array<std::uint64_t, RING> words_{};
};

// A scorer is called once per deal with the complete run-out and the deal (from which it takes
// each opponent's hole cards in turn), and answers 0 when the hero loses, 1 when the hero wins
// alone, or w >= 2 when the hero splits with w - 1 opponents. `look_ahead` sees every run-out
// one deal early (deal n + 1's before deal n is scored), so that a scorer can start loading what
// it will need for it while the current deal is scored.
template <class Scorer>
Tally run_block(const Setup& setup, std::uint64_t base, std::uint64_t first_deal, int deals,
                Scorer& scorer) {
    std::array<std::array<Card, 5>, 2> runouts{};
    for (auto& runout : runouts) {
        std::copy(setup.board.begin(), setup.board.end(), runout.begin());
    }
    const auto board_size = setup.board.size();
    // Deals the missing board cards; they occupy the first positions of the deal.
    auto deal_runout = [&](Deal& deal, std::array<Card, 5>& runout) {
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
            for (int k = 0; k < setup.missing; ++k) {
                runout[board_size + static_cast<size_t>(k)] = *deal.template take<1>();
            }
            break;
        }
    };

    Tally tally;
    if (deals <= 0) {
        return tally;
    }
    // Counted by outcome (0 loss, 1 win, w split), an index rather than a branch: outcomes are
    // random, and a branch on them would be mispredicted every other deal.
    std::array<std::uint64_t, MAX_PLAYERS + 1> by_outcome{};
    auto count = [&by_outcome](int outcome) { ++by_outcome[static_cast<size_t>(outcome)]; };
    // Two deals in flight, in two fixed objects: while one is scored, the next is begun.
    Deal even;
    Deal odd;
    auto begin = [&](Deal& deal, std::array<Card, 5>& runout, int i) {
        deal.start(setup, base, first_deal + static_cast<std::uint64_t>(i));
        deal_runout(deal, runout);
        scorer.look_ahead(runout.data());
    };
    begin(even, runouts[0], 0);
    int i = 0;
    for (; i + 2 <= deals; i += 2) {
        begin(odd, runouts[1], i + 1);
        count(scorer(even, runouts[0].data()));
        if (i + 2 < deals) {
            begin(even, runouts[0], i + 2);
        }
        count(scorer(odd, runouts[1].data()));
    }
    if (i < deals) {
        count(scorer(even, runouts[0].data()));
    }
    tally.losses = by_outcome[0];
    tally.wins = by_outcome[1];
    for (size_t w = 2; w < by_outcome.size(); ++w) {
        tally.splits[w] = by_outcome[w];
    }
    return tally;
}

} // namespace feltwise::engine::detail
