#include "simulation.hpp"

#include "evaluator.hpp"
#include "fast_eval.hpp"
#include "platform/errors.hpp"
#include "platform/real_format.hpp"
#include "simulation_core.hpp"

#include <atomic>
#include <bit>
#include <mutex>
#include <random>
#include <thread>

namespace feltwise::engine {

ordered_json SimulationResult::to_json() const {
    ordered_json out = ordered_json::object();
    out["iterations"] = iterations;
    out["win_pct"] = win_pct;
    out["tie_pct"] = tie_pct;
    out["loss_pct"] = loss_pct;
    out["equity_pct"] = equity_pct;
    return out;
}

namespace {

std::mutex generator_mutex;

std::mt19937_64& generator() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

} // namespace

void seed_generator(std::uint64_t seed) {
    const std::lock_guard lock(generator_mutex);
    generator().seed(seed);
}

std::uint64_t draw_from_generator() {
    const std::lock_guard lock(generator_mutex);
    return generator()();
}

std::uint64_t base_draw_for_seed(std::uint64_t seed) {
    std::mt19937_64 own{seed};
    return own();
}

namespace {

std::uint64_t base_draw(const std::optional<std::uint64_t>& seed) {
    return seed ? base_draw_for_seed(*seed) : draw_from_generator();
}

} // namespace

void validate_street_board(std::string_view street, const std::vector<std::string>& board) {
    const int expected = street_board_count(street).value_or(0);
    if (static_cast<int>(board.size()) != expected) {
        throw InputError("Street '" + std::string(street) + "' expects " +
                         std::to_string(expected) + " board cards, got " +
                         std::to_string(board.size()) + ".");
    }
}

namespace {

// A run needs at least one deal: its percentages divide by the count.
void check_iterations(int iterations) {
    if (iterations < 1) {
        throw InputError("Iterations must be at least 1.");
    }
}

} // namespace

namespace detail {

Setup make_setup(const std::vector<std::string>& hero, const std::vector<std::string>& board,
                 int players, std::string_view variant) {
    Setup setup;
    std::array<bool, DECK_SIZE> dead{};
    auto take = [&](const std::vector<std::string>& cards, std::vector<Card>& out) {
        for (const auto& card : cards) {
            const auto index = card_index(card);
            if (!index) {
                throw InputError("Invalid card in hand/board: " + card);
            }
            dead[*index] = true;
            out.push_back(*index);
        }
    };
    take(hero, setup.hero);
    take(board, setup.board);
    for (int i = 0; i < DECK_SIZE; ++i) {
        if (!dead[static_cast<size_t>(i)]) {
            setup.live_deck[setup.live.size()] = static_cast<Card>(i);
            setup.live.push_back(static_cast<Card>(i));
        }
    }
    if (players < 2) {
        throw InputError("Players must be at least 2.");
    }
    setup.omaha = variant == "omaha";
    setup.hole = hole_cards_for(variant);
    setup.missing = 5 - static_cast<int>(setup.board.size());
    // In 64 bits: a player count near the largest int would overflow the product.
    const std::int64_t needed =
        static_cast<std::int64_t>(players - 1) * setup.hole + setup.missing;
    if (setup.missing < 0 || needed > static_cast<std::int64_t>(setup.live.size())) {
        throw InputError("Not enough cards for the requested simulation.");
    }
    // The split tally holds up to MAX_PLAYERS equal best hands.
    if (players > MAX_PLAYERS) {
        throw InputError("Players must be at most " + std::to_string(MAX_PLAYERS) + ".");
    }
    setup.opponents = players - 1;
    setup.needed = static_cast<int>(needed);
    return setup;
}

SimulationResult make_result(const Tally& tally, int iterations) {
    double tie_share = 0.0;
    double split_losses = 0.0;
    for (size_t w = 2; w < tally.splits.size(); ++w) {
        const auto n = static_cast<double>(tally.splits[w]);
        tie_share += n / static_cast<double>(w);
        split_losses += n * static_cast<double>(w - 1) / static_cast<double>(w);
    }
    const double wins = static_cast<double>(tally.wins);
    const double losses = static_cast<double>(tally.losses) + split_losses;
    const double n = iterations;
    SimulationResult result;
    result.iterations = iterations;
    result.win_pct = round_percent(wins / n * 100.0);
    result.tie_pct = round_percent(tie_share / n * 100.0);
    result.loss_pct = round_percent(losses / n * 100.0);
    result.equity_pct = round_percent((wins + tie_share) / n * 100.0);
    return result;
}

namespace {

// Scores every hand of a deal with the straightforward evaluator.
class ReferenceScorer {
public:
    explicit ReferenceScorer(const Setup& setup) : setup_(setup) {}

    void look_ahead(const Card* /*runout*/) const {}

    int operator()(Deal& deal, const Card* runout) const {
        // Every hand of the deal is scored afresh, as the straightforward method does.
        const HandScore hero = score(setup_.hero.data(), runout);
        HandScore best_other;
        int split = 1;
        for (int p = 0; p < setup_.opponents; ++p) {
            const HandScore other = score(deal.take_hole(setup_.hole), runout);
            best_other = std::max(best_other, other);
            if (other == hero) {
                ++split;
            }
        }
        if (best_other > hero) {
            return 0;
        }
        return split;
    }

private:
    HandScore score(const Card* hole, const Card* runout) const {
        if (setup_.omaha) {
            return evaluate_omaha_cards(hole, runout);
        }
        const std::array<Card, 7> seven{hole[0],   hole[1],   runout[0], runout[1],
                                        runout[2], runout[3], runout[4]};
        return evaluate_7_cards(seven.data());
    }

    const Setup& setup_;
};

// Per card: its rank bit in the 16-bit lane of its suit, plus one in that lane's top three
// bits. Distinct cards never share a rank bit, so the sum over a board holds each suit's rank
// mask in bits 0 to 12 of its lane and the suit's card count (at most 5) in bits 13 to 15.
constexpr auto SUIT_LANE = [] {
    std::array<std::uint64_t, DECK_SIZE> lane{};
    for (int c = 0; c < DECK_SIZE; ++c) {
        lane[static_cast<size_t>(c)] = ((1ULL << (c / 4)) + (1ULL << 13)) << (16 * (c % 4));
    }
    return lane;
}();

// FLUSH_BIT[s][c]: the rank bit of card c if its suit is s, else 0; row 4 (no flush suit) is 0.
constexpr auto FLUSH_BIT = [] {
    std::array<std::array<std::uint16_t, DECK_SIZE>, 5> bit{};
    for (int c = 0; c < DECK_SIZE; ++c) {
        bit[static_cast<size_t>(c % 4)][static_cast<size_t>(c)] =
            static_cast<std::uint16_t>(1u << (c / 4));
    }
    return bit;
}();

// Ranks hands by table lookups (fast_eval.hpp). A loss is settled by the first opponent who
// beats the hero; the hero is ranked once when the board is complete. The known board cards
// are folded in once; each deal adds only the cards still to come.
class HoldemScorer {
public:
    explicit HoldemScorer(const Setup& setup) : setup_(setup), t_(fast::tables()) {
        known_ = static_cast<int>(setup.board.size());
        for (int i = 0; i < known_ && i < 4; ++i) {
            const Card card = setup.board[static_cast<size_t>(i)];
            known_board_ = i == 0 ? fast::start_board(card) : fast::grow_board(t_, known_board_, card);
            known_lanes_ += SUIT_LANE[card];
        }
        if (setup.missing == 0) {
            // The river card's lane is added by prepare, as a turn board's would be.
            known_ = 4;
            prepare(setup.board.data());
            fixed_hero_ = rank(setup.hero[0], setup.hero[1]);
        }
    }

    // The table row of a board is the one likely cache miss of a deal: fetch the next deal's
    // row while this deal is scored.
    void look_ahead(const Card* runout) {
        if (setup_.missing != 0) {
            const fast::HandClass* row = board_row(runout);
            // A row of 91 entries spans three or four cache lines; any of them may be read.
            __builtin_prefetch(row);
            __builtin_prefetch(row + 32);
            __builtin_prefetch(row + 64);
            __builtin_prefetch(row + fast::PAIR_COUNT - 1);
            ahead_[looked_++ & 1u] = row;
        }
    }

    int operator()(Deal& deal, const Card* runout) {
        fast::HandClass hero = fixed_hero_;
        if (setup_.missing != 0) {
            prepare(runout);
            hero = rank(setup_.hero[0], setup_.hero[1]);
        }
        // Dealing stores cards, which are bytes and so may alias any member: the ranking
        // state is copied to locals, which stay in registers across the deal.
        const Ranking ranking{row_, flush_bit_, t_.flush.data(), &t_.pair, flush_mask_};
        int split = 1;
        const int opponents = setup_.opponents;
        for (int p = 0; p < opponents; ++p) {
            const Card* hole = deal.take<2>();
            const fast::HandClass other = ranking(hole[0], hole[1]);
            if (other > hero) {
                return 0;
            }
            split += other == hero ? 1 : 0;
        }
        return split;
    }

private:
    const fast::HandClass* board_row(const Card* run) const {
        fast::GrowingBoard b = known_board_;
        switch (known_) {
        case 0:
            b = fast::grow_board(t_, fast::grow_board(t_, fast::start_board(run[0]), run[1]),
                                 run[2]);
            [[fallthrough]];
        case 3:
            b = fast::grow_board(t_, b, run[3]);
            break;
        default:
            break;
        }
        return &t_.holdem[static_cast<size_t>(fast::finish_board(t_, b, run[4])) *
                          fast::PAIR_COUNT];
    }

    // Readies the ranking of a deal's hands: its row (found by look_ahead when the board is
    // still to come) and the flush suit and mask of its board.
    void prepare(const Card* run) {
        std::uint64_t lanes = known_lanes_;
        switch (known_) { // preflop, flop, turn; a river board comes here once
        case 0:
            lanes += SUIT_LANE[run[0]] + SUIT_LANE[run[1]] + SUIT_LANE[run[2]];
            [[fallthrough]];
        case 3:
            lanes += SUIT_LANE[run[3]];
            [[fallthrough]];
        case 4:
            lanes += SUIT_LANE[run[4]];
            break;
        default:
            break;
        }
        row_ = setup_.missing != 0 ? ahead_[scored_++ & 1u] : board_row(run);
        // Five board cards hold at most one suit three times or more; only that suit can
        // complete a flush with two hole cards. Count >= 3: bit 2 of the count, or bits 1 and 0.
        const std::uint64_t three =
            ((lanes >> 15) | ((lanes >> 14) & (lanes >> 13))) & 0x0001000100010001ULL;
        const unsigned suit = three != 0 ? static_cast<unsigned>(std::countr_zero(three)) / 16 : 4;
        flush_bit_ = FLUSH_BIT[suit].data();
        flush_mask_ = three != 0 ? static_cast<unsigned>(lanes >> (16 * (suit & 3))) & 0x1FFFu : 0;
    }

    // The best class of two hole cards with the board of the deal being scored.
    struct Ranking {
        const fast::HandClass* row;
        const std::uint16_t* flush_bit;
        const fast::HandClass* flush;
        const std::array<std::array<std::uint8_t, 13>, 13>* pair;
        unsigned flush_mask;

        fast::HandClass operator()(Card a, Card b) const {
            const fast::HandClass plain = row[(*pair)[a / 4][b / 4]];
            return std::max(plain, flush[flush_mask | flush_bit[a] | flush_bit[b]]);
        }
    };

    fast::HandClass rank(Card a, Card b) const {
        return Ranking{row_, flush_bit_, t_.flush.data(), &t_.pair, flush_mask_}(a, b);
    }

    const Setup& setup_;
    const fast::Tables& t_;
    int known_ = 0;
    fast::GrowingBoard known_board_;
    std::uint64_t known_lanes_ = 0;
    const fast::HandClass* row_ = nullptr;
    std::array<const fast::HandClass*, 2> ahead_{}; // rows of the deals looked ahead at
    unsigned looked_ = 0;
    unsigned scored_ = 0;
    const std::uint16_t* flush_bit_ = FLUSH_BIT[4].data();
    unsigned flush_mask_ = 0;
    fast::HandClass fixed_hero_ = 0;
};

// Omaha: the best of the 60 two-plus-three hands, with the ten board triples looked up once per
// deal and flushes tried only in the one suit the board holds three times or more.
class OmahaScorer {
public:
    explicit OmahaScorer(const Setup& setup) : setup_(setup), t_(fast::tables()) {
        if (setup.missing == 0) {
            prepare(setup.board.data());
            fixed_hero_ = rank(setup.hero.data());
        }
    }

    void look_ahead(const Card* /*runout*/) const {} // its tables stay in cache

    int operator()(Deal& deal, const Card* runout) {
        fast::HandClass hero = fixed_hero_;
        if (setup_.missing != 0) {
            prepare(runout);
            hero = rank(setup_.hero.data());
        }
        int split = 1;
        for (int p = 0; p < setup_.opponents; ++p) {
            const fast::HandClass other = rank(deal.take<4>());
            if (other > hero) {
                return 0;
            }
            split += other == hero ? 1 : 0;
        }
        return split;
    }

private:
    void prepare(const Card* run) {
        // Triples of the ascending ranks are ascending themselves.
        const auto sorted = fast::sorted_ranks_5(run);
        int n = 0;
        for (size_t a = 0; a < 5; ++a) {
            for (size_t b = a + 1; b < 5; ++b) {
                for (size_t c = b + 1; c < 5; ++c) {
                    rows_[static_cast<size_t>(n++)] =
                        &t_.omaha[static_cast<size_t>(fast::triple_index_sorted(sorted[a], sorted[b], sorted[c])) *
                                  fast::PAIR_COUNT];
                }
            }
        }
        // The suit the board holds three times or more (at most one), found from the summed
        // suit lanes without branching on each card, and the triples of its ranks.
        const std::uint64_t lanes = SUIT_LANE[run[0]] + SUIT_LANE[run[1]] + SUIT_LANE[run[2]] +
                                    SUIT_LANE[run[3]] + SUIT_LANE[run[4]];
        const std::uint64_t three =
            ((lanes >> 15) | ((lanes >> 14) & (lanes >> 13))) & 0x0001000100010001ULL;
        flush_triples_ = 0;
        flush_suit_ = 4;
        if (three != 0) {
            flush_suit_ = static_cast<unsigned>(std::countr_zero(three)) / 16;
            const unsigned suited = static_cast<unsigned>(lanes >> (16 * flush_suit_)) & 0x1FFFu;
            std::array<unsigned, 5> bits{};
            int k = 0;
            for (unsigned rest = suited; rest != 0; rest &= rest - 1) {
                bits[static_cast<size_t>(k++)] = rest & (0u - rest);
            }
            for (int a = 0; a < k; ++a) {
                for (int b = a + 1; b < k; ++b) {
                    for (int c = b + 1; c < k; ++c) {
                        triple_masks_[static_cast<size_t>(flush_triples_++)] =
                            bits[static_cast<size_t>(a)] | bits[static_cast<size_t>(b)] |
                            bits[static_cast<size_t>(c)];
                    }
                }
            }
        }
    }

    fast::HandClass rank(const Card* hole) const {
        std::array<std::uint8_t, 6> pairs{};
        int n = 0;
        for (int a = 0; a < 4; ++a) {
            for (int b = a + 1; b < 4; ++b) {
                pairs[static_cast<size_t>(n++)] = t_.pair[hole[a] / 4][hole[b] / 4];
            }
        }
        fast::HandClass best = 0;
        for (const fast::HandClass* row : rows_) {
            for (std::uint8_t pair : pairs) {
                best = std::max(best, row[pair]);
            }
        }
        if (flush_triples_ > 0) {
            // With two suited hole cards or more, every hole pair against every suited board
            // triple, without branching on each card's suit: a card of another suit adds no
            // bit, and a mask of fewer than five ranks has no flush (class 0).
            const std::uint16_t* bit = FLUSH_BIT[flush_suit_].data();
            const unsigned h0 = bit[hole[0]];
            const unsigned h1 = bit[hole[1]];
            const unsigned h2 = bit[hole[2]];
            const unsigned h3 = bit[hole[3]];
            const int suited = (h0 != 0) + (h1 != 0) + (h2 != 0) + (h3 != 0);
            if (suited < 2) {
                return best;
            }
            const std::array<unsigned, 6> pair_masks{h0 | h1, h0 | h2, h0 | h3,
                                                     h1 | h2, h1 | h3, h2 | h3};
            for (int j = 0; j < flush_triples_; ++j) {
                const unsigned triple = triple_masks_[static_cast<size_t>(j)];
                for (unsigned pair_mask : pair_masks) {
                    best = std::max(best, t_.flush[pair_mask | triple]);
                }
            }
        }
        return best;
    }

    const Setup& setup_;
    const fast::Tables& t_;
    std::array<const fast::HandClass*, 10> rows_{};
    unsigned flush_suit_ = 4;
    std::array<unsigned, 10> triple_masks_{};
    int flush_triples_ = 0;
    fast::HandClass fixed_hero_ = 0;
};

} // namespace
} // namespace detail

SimulationResult run_simulation_reference(const std::vector<std::string>& hero,
                                          const std::vector<std::string>& board, int players,
                                          int iterations, std::string_view variant,
                                          std::optional<std::uint64_t> seed) {
    check_iterations(iterations);
    const detail::Setup setup = detail::make_setup(hero, board, players, variant);
    const std::uint64_t base = base_draw(seed);
    detail::ReferenceScorer scorer(setup);
    detail::Tally total;
    const std::int64_t blocks = detail::block_count(iterations);
    for (std::int64_t block = 0; block < blocks; ++block) {
        total.add(detail::run_block(setup, base,
                                    static_cast<std::uint64_t>(block) * detail::BLOCK_DEALS,
                                    detail::block_deals(iterations, block), scorer));
    }
    return detail::make_result(total, iterations);
}

namespace {

// Runs the blocks of a run on `threads` threads; each block's tally depends only on the run's
// draw and the block's index, so the sum does not depend on the number of threads.
template <class Scorer>
detail::Tally run_blocks(const detail::Setup& setup, std::uint64_t base, int iterations,
                         int threads) {
    const std::int64_t blocks = detail::block_count(iterations);
    std::vector<detail::Tally> tallies(static_cast<size_t>(blocks));
    std::atomic<std::int64_t> next{0};
    auto work = [&] {
        Scorer scorer(setup);
        for (std::int64_t block = next++; block < blocks; block = next++) {
            tallies[static_cast<size_t>(block)] = detail::run_block(
                setup, base, static_cast<std::uint64_t>(block) * detail::BLOCK_DEALS,
                detail::block_deals(iterations, block), scorer);
        }
    };
    threads = static_cast<int>(std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(blocks, 1)));
    std::vector<std::jthread> pool;
    for (int i = 1; i < threads; ++i) {
        pool.emplace_back(work);
    }
    work();
    pool.clear();
    detail::Tally total;
    for (const auto& tally : tallies) {
        total.add(tally);
    }
    return total;
}

} // namespace

SimulationResult run_simulation(const std::vector<std::string>& hero,
                                const std::vector<std::string>& board, int players,
                                int iterations, std::string_view variant) {
    return run_simulation(hero, board, players, iterations, variant, SimulationOptions{});
}

SimulationResult run_simulation(const std::vector<std::string>& hero,
                                const std::vector<std::string>& board, int players,
                                int iterations, std::string_view variant,
                                const SimulationOptions& options) {
    check_iterations(iterations);
    const detail::Setup setup = detail::make_setup(hero, board, players, variant);
    const std::uint64_t base = base_draw(options.seed);
    int threads = options.threads;
    if (threads <= 0) {
        threads = iterations > PARALLEL_THRESHOLD
                      ? static_cast<int>(std::max(1U, std::thread::hardware_concurrency()))
                      : 1;
    }
    const detail::Tally total =
        setup.omaha ? run_blocks<detail::OmahaScorer>(setup, base, iterations, threads)
                    : run_blocks<detail::HoldemScorer>(setup, base, iterations, threads);
    return detail::make_result(total, iterations);
}

} // namespace feltwise::engine
