#pragma once
// Hold'em against one random hand: a dealer and a ranking made for two players.
//
// Dealing. Deal n takes one SplitMix64 word, at position n * 2^32 + 1 of the run's sequence as
// Deal does (simulation_core.hpp), and turns it into every choice of the deal at once: the word
// is a 64-bit fraction, and multiplying it by the bounds live, live - 1, ... in turn gives each
// choice in the high half of the product and leaves the fraction for the next in the low half.
// That is Lemire's multiply-and-shift on the product of the bounds (at most 50^7 < 2^64), so the
// choices are uniform and independent once a final low half under 2^64 mod product is drawn
// again with the next word (odds below 10^-8). Choice k (below live - k) takes that lowest of
// the live cards not dealt yet, found in a 52-bit mask: the missing board cards first, then
// the opponent's two. A deal's cards depend only on the run's draw and n, on every processor.
//
// Ranking. Every card has a key of rank counts (three bits per rank) and the suit lane of
// scorers.hpp; keys add, so the board's sums are found once per deal and shared by both
// players, with no sorting. The non-flush class of a seven-rank key is read through a perfect
// hash built once from fast_eval's tables (so it ranks every hand as they do); the flush class
// comes from the one suit the board holds three times or more, as HoldemScorer finds it.

#include "fast_eval.hpp"
#include "simulation_core.hpp"

#include <array>
#include <bit>
#include <cstdint>

namespace feltwise::engine::detail {

// Heads-up outcomes of a block, counted by arithmetic on the sign bit rather than by
// comparisons a compiler may turn into branches (outcomes are random): other - hero is negative
// for a win, and hero ^ other minus one is negative only for a split.
struct HeadsUpCount {
    std::uint64_t wins = 0;
    std::uint64_t splits = 0;

    void add(fast::HandClass hero, fast::HandClass other) {
        const auto h = static_cast<std::uint32_t>(hero);
        const auto o = static_cast<std::uint32_t>(other);
        wins += (o - h) >> 31;
        splits += ((h ^ o) - 1u) >> 31;
    }

    Tally tally(int deals) const {
        Tally t;
        t.wins = wins;
        t.splits[2] = splits;
        t.losses = static_cast<std::uint64_t>(deals) - wins - splits;
        return t;
    }
};

// The n-th lowest set bit of `mask` (n below its count of set bits), as a one-bit mask, by
// broadword arithmetic: the byte that holds it from the running sums of the bytes' counts, then
// its place in that byte from a table.
inline constexpr auto SELECT_IN_BYTE = [] {
    std::array<std::array<std::uint8_t, 8>, 256> place{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((b >> i) & 1u) {
                place[b][n++] = static_cast<std::uint8_t>(i);
            }
        }
    }
    return place;
}();

inline std::uint64_t nth_set_bit(std::uint64_t mask, unsigned n) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    std::uint64_t c = mask - ((mask >> 1) & 0x5555555555555555ULL);
    c = (c & 0x3333333333333333ULL) + ((c >> 2) & 0x3333333333333333ULL);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    const std::uint64_t running = c * ONES; // byte i: set bits in bytes 0 to i (at most 64)
    // Bit 7 of each byte: its running sum is at most n (no borrow: 128 + n - sum >= 64).
    const std::uint64_t before = ((n * ONES | HIGHS) - running) & HIGHS;
    const auto byte = static_cast<unsigned>(((before >> 7) * ONES) >> 56);
    const unsigned shift = 8 * byte;
    const auto skipped = static_cast<unsigned>(((running << 8) >> shift) & 0xFFu);
    const auto bits = static_cast<unsigned>((mask >> shift) & 0xFFu);
    return 1ULL << (shift + SELECT_IN_BYTE[bits][n - skipped]);
}

// True where the processor has the BMI2 instruction pdep and runs it in hardware (not AMD
// processors before family 19h, which run it in microcode, slower than nth_set_bit).
bool pdep_is_fast();

// nth_set_bit by pdep; only where pdep_is_fast().
inline std::uint64_t nth_set_bit_pdep(std::uint64_t mask, unsigned n) {
#if defined(__x86_64__)
    std::uint64_t bit;
    asm("pdep %2, %1, %0" : "=r"(bit) : "r"(1ULL << n), "rm"(mask));
    return bit;
#else
    return nth_set_bit(mask, n);
#endif
}

// True for a spot the heads-up path deals: Hold'em with one opponent.
bool heads_up_holdem(const Setup& setup);

// The cards of deal `number` of a heads-up run: setup.missing board cards, then the opponent's
// two, written to out (setup.needed cards).
void deal_heads_up(const Setup& setup, std::uint64_t base, std::uint64_t number, Card* out);

// The class of seven distinct cards as the heads-up loop ranks them (equal to fast::rank_7).
fast::HandClass heads_up_rank_7(const Card* cards);

// The table-driven heads-up run: run_blocks hands it blocks as it does the other scorers.
class HeadsUpScorer {
  public:
    explicit HeadsUpScorer(const Setup& setup);
    Tally run(std::uint64_t base, std::uint64_t first_deal, int deals) const;

  private:
    const Setup& setup_;
    std::uint64_t known_key_ = 0;  // rank keys of the known board cards
    std::uint64_t known_lane_ = 0; // suit lanes of the known board cards
    std::uint64_t hero_key_ = 0;
    std::uint64_t hero_lane_ = 0;
};

// The same deals scored by the straightforward evaluator: the reference the fast path matches.
class HeadsUpReference {
  public:
    explicit HeadsUpReference(const Setup& setup) : setup_(setup) {}
    Tally run(std::uint64_t base, std::uint64_t first_deal, int deals) const;

  private:
    const Setup& setup_;
};

// Found by run_blocks (simulation.cpp) before the dealing loop of simulation_core.hpp.
inline Tally run_block(const Setup& /*setup*/, std::uint64_t base, std::uint64_t first_deal,
                       int deals, HeadsUpScorer& scorer) {
    return scorer.run(base, first_deal, deals);
}

// A whole reference run of `iterations` deals, block by block.
Tally run_heads_up_reference(const Setup& setup, std::uint64_t base, int iterations);

} // namespace feltwise::engine::detail
