#pragma once
// Hold'em against one random hand: a dealer and a ranking made for two players.
//
// Dealing. Deal n takes one SplitMix64 word, at position n * 2^32 + 1 of the run's sequence as
// Deal does (simulation_core.hpp), and turns it into every choice of the deal at once: the word
// is a 64-bit fraction, and multiplying it by the bounds live, live - 1, ... in turn gives each
// choice in the high half of the product and leaves the fraction for the next in the low half.
// That is Lemire's multiply-and-shift on the product of the bounds (at most 50^7 < 2^64), so the
// choices are uniform and independent once a final low half under 2^64 mod product is drawn
// again with the next word (odds below 10^-8). The choices drive a partial Fisher-Yates shuffle
// of the live deck: the missing board cards first, then the opponent's two. A deal's cards
// depend only on the run's draw and n.
//
// Ranking. Every card has a key of rank counts (three bits per rank) and the suit lane of
// scorers.hpp; keys add, so the board's sums are found once per deal and shared by both
// players, with no sorting. The non-flush class of a seven-rank key is read through a perfect
// hash built once from fast_eval's tables (so it ranks every hand as they do); the flush class
// comes from the one suit the board holds three times or more, as HoldemScorer finds it.

#include "fast_eval.hpp"
#include "simulation_core.hpp"

#include <cstdint>

namespace feltwise::engine::detail {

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
