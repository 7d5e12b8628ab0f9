#include "range_simulation.hpp"

#include "headsup.hpp"
#include "platform/errors.hpp"
#include "platform/real_format.hpp"
#include "scorers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

namespace feltwise::engine::detail {
namespace {

__extension__ using Wide = unsigned __int128;

[[noreturn]] void refuse_empty(const std::string& text) {
    throw InputError("Range '" + text + "' holds no hand once the known cards are removed.",
                     std::string(INVALID_RANGE_CODE));
}

std::uint64_t combo_mask(int combo) {
    const auto [a, b] = combo_cards(combo);
    return (1ULL << a) | (1ULL << b);
}

RangeSeat make_seat(const Range& range, std::uint64_t known) {
    RangeSeat seat;
    seat.text = range.text;
    std::uint64_t divisor = 0;
    for (int c = 0; c < COMBO_COUNT; ++c) {
        const std::uint64_t w = range.weights[static_cast<size_t>(c)];
        if (w > 0 && (combo_mask(c) & known) == 0) {
            divisor = std::gcd(divisor, w);
        }
    }
    if (divisor == 0) {
        refuse_empty(range.text);
    }
    for (int c = 0; c < COMBO_COUNT; ++c) {
        const std::uint64_t w = range.weights[static_cast<size_t>(c)];
        const std::uint64_t mask = combo_mask(c);
        if (w == 0 || (mask & known) != 0) {
            continue;
        }
        const auto [a, b] = combo_cards(c);
        seat.masks.push_back(mask);
        seat.cards.push_back({a, b});
        seat.weights.push_back(w / divisor);
        seat.total += w / divisor;
        seat.weight_of[static_cast<size_t>(c)] = w / divisor;
        seat.card_weight[a] += w / divisor;
        seat.card_weight[b] += w / divisor;
    }
    seat.alias.build(seat.weights);
    return seat;
}

// The weight of `seat`'s combos that miss both cards of `combo`.
std::uint64_t weight_beside(const RangeSeat& seat, int combo) {
    const auto [a, b] = combo_cards(combo);
    return seat.total - seat.card_weight[a] - seat.card_weight[b] +
           seat.weight_of[static_cast<size_t>(combo)];
}

// True when the seats from `i` on can all be dealt combos that miss `used` and each other.
bool can_deal(const std::vector<const RangeSeat*>& seats, size_t i, std::uint64_t used) {
    if (i == seats.size()) {
        return true;
    }
    for (std::uint64_t mask : seats[i]->masks) {
        if ((mask & used) == 0 && can_deal(seats, i + 1, used | mask)) {
            return true;
        }
    }
    return false;
}

// The counter-based random words of one deal (simulation_core.hpp's scheme: deal n owns the
// positions n * 2^32 + 1, + 2, ... of the SplitMix64 sequence of the run's draw).
class Stream {
  public:
    Stream(std::uint64_t base, std::uint64_t number)
        : state_(base + (number << 32) * GOLDEN_GAMMA) {}

    std::uint64_t next() { return mix64(state_ += GOLDEN_GAMMA); }

    // Uniform in [0, bound), bound >= 1: Lemire's multiply-and-shift, a biased product drawn
    // again.
    std::uint64_t below(std::uint64_t bound) {
        Wide product = static_cast<Wide>(next()) * bound;
        auto low = static_cast<std::uint64_t>(product);
        if (low < bound) [[unlikely]] {
            const std::uint64_t threshold = (0 - bound) % bound;
            while (low < threshold) {
                product = static_cast<Wide>(next()) * bound;
                low = static_cast<std::uint64_t>(product);
            }
        }
        return static_cast<std::uint64_t>(product >> 64);
    }

  private:
    std::uint64_t state_;
};

// An alias table's draw from the stream's words: one word, multiplied by the bucket count and
// then by the total (Lemire's method on their product, as the heads-up dealer's).
size_t pick(Stream& stream, const AliasTable& table) {
    const auto n = static_cast<std::uint64_t>(table.keep.size());
    for (;;) {
        Wide product = static_cast<Wide>(stream.next()) * n;
        const auto bucket = static_cast<size_t>(product >> 64);
        product = static_cast<Wide>(static_cast<std::uint64_t>(product)) * table.total;
        const auto r = static_cast<std::uint64_t>(product >> 64);
        if (static_cast<std::uint64_t>(product) >= table.threshold) [[likely]] {
            return r < table.keep[bucket] ? bucket : table.other[bucket];
        }
    }
}

// Draws the range seats' combos (indices into each seat's lists) from the exact joint
// distribution.
class JointDraw {
  public:
    explicit JointDraw(const RangePlan& plan) : plan_(plan) {}

    // Fills picks[0 .. seats) and returns the cards they hold.
    std::uint64_t operator()(Stream& stream, std::array<int, MAX_PLAYERS>& picks) const {
        const auto& seats = plan_.seats;
        if (seats.size() == 1) {
            picks[0] = static_cast<int>(pick(stream, seats[0].alias));
            return seats[0].masks[static_cast<size_t>(picks[0])];
        }
        // The plan's trial found the joint draw accepted often enough (plan_ranges).
        for (;;) {
            if (const auto used = attempt(stream, picks)) {
                return *used;
            }
        }
    }

    // One proposal: the first two seats exactly, the others by their weights; the cards held,
    // or nothing when two seats collide.
    std::optional<std::uint64_t> attempt(Stream& stream,
                                         std::array<int, MAX_PLAYERS>& picks) const {
        const auto& seats = plan_.seats;
        std::uint64_t used = draw_pair(stream, picks);
        for (size_t s = 2; s < seats.size(); ++s) {
            const auto i = pick(stream, seats[s].alias);
            picks[s] = static_cast<int>(i);
            if ((seats[s].masks[i] & used) != 0) {
                return std::nullopt;
            }
            used |= seats[s].masks[i];
        }
        return used;
    }

    // Seat by seat, each among its combos that miss the cards held so far, by weight; the
    // deal's importance weight is the product of the shares left to each seat (0 when a seat
    // has none), so that weighted deals count every joint assignment by its weights.
    double draw_weighted(Stream& stream, std::array<int, MAX_PLAYERS>& picks) const {
        std::uint64_t used = 0;
        double weight = 1.0;
        for (size_t s = 0; s < plan_.seats.size(); ++s) {
            const RangeSeat& seat = plan_.seats[s];
            std::uint64_t left = 0;
            for (size_t j = 0; j < seat.masks.size(); ++j) {
                left += (seat.masks[j] & used) == 0 ? seat.weights[j] : 0;
            }
            if (left == 0) {
                return 0.0;
            }
            weight *= static_cast<double>(left) / static_cast<double>(seat.total);
            std::uint64_t u = stream.below(left);
            for (size_t j = 0; j < seat.masks.size(); ++j) {
                if ((seat.masks[j] & used) != 0) {
                    continue;
                }
                if (u < seat.weights[j]) {
                    picks[s] = static_cast<int>(j);
                    break;
                }
                u -= seat.weights[j];
            }
            used |= seat.masks[static_cast<size_t>(picks[s])];
        }
        return weight;
    }

  private:
    // Seats 0 and 1 from their exact joint distribution: seat 0 by its share, seat 1 among its
    // combos that miss seat 0's cards (a few draws, then counted out).
    std::uint64_t draw_pair(Stream& stream, std::array<int, MAX_PLAYERS>& picks) const {
        const RangeSeat& first = plan_.seats[0];
        const RangeSeat& second = plan_.seats[1];
        const size_t i = pick(stream, plan_.pair_alias);
        picks[0] = static_cast<int>(i);
        const std::uint64_t used = first.masks[i];
        for (int attempt = 0; attempt < 8; ++attempt) {
            const size_t j = pick(stream, second.alias);
            if ((second.masks[j] & used) == 0) {
                picks[1] = static_cast<int>(j);
                return used | second.masks[j];
            }
        }
        const auto [a, b] = first.cards[i];
        std::uint64_t u = stream.below(weight_beside(second, combo_index(a, b)));
        for (size_t j = 0; j < second.masks.size(); ++j) {
            if ((second.masks[j] & used) != 0) {
                continue;
            }
            if (u < second.weights[j]) {
                picks[1] = static_cast<int>(j);
                return used | second.masks[j];
            }
            u -= second.weights[j];
        }
        // Not reached: the weight beside seat 0's combo is the sum scanned.
        picks[1] = 0;
        return used | second.masks[0];
    }

    const RangePlan& plan_;
};

// Deals and scores the deals of a run with ranges.
class RangeDealer {
  public:
    RangeDealer(const Setup& setup, const RangePlan& plan)
        : setup_(setup), plan_(plan), draw_(plan), scorer_(setup) {
        for (size_t i = 0; i < setup.live.size(); ++i) {
            position_[setup.live[i]] = static_cast<std::uint8_t>(i);
        }
        std::copy(setup.board.begin(), setup.board.end(), board_.begin());
    }

    // 0 for a loss, 1 for a win, w for a split among w, as the scorers answer.
    int deal(std::uint64_t base, std::uint64_t number) {
        Stream stream(base, number);
        std::array<int, MAX_PLAYERS> picks{};
        if (plan_.weighted) {
            weight_ = draw_.draw_weighted(stream, picks);
            if (weight_ == 0.0) {
                return 0; // no deal: counted with weight 0
            }
        } else {
            draw_(stream, picks);
        }
        std::array<Card, DECK_SIZE> deck = setup_.live_deck;
        std::array<std::uint8_t, DECK_SIZE> position = position_;
        const auto live = static_cast<std::uint32_t>(setup_.live.size());
        std::uint32_t dealt = 0;
        // The range seats' cards go to the front of the deck; the rest is dealt after them.
        for (size_t s = 0; s < plan_.seats.size(); ++s) {
            for (Card c : plan_.seats[s].cards[static_cast<size_t>(picks[s])]) {
                const std::uint8_t j = position[c];
                const Card moved = deck[dealt];
                deck[j] = moved;
                position[moved] = j;
                deck[dealt] = c;
                position[c] = static_cast<std::uint8_t>(dealt);
                ++dealt;
            }
        }
        auto take = [&]() {
            const auto j = dealt + static_cast<std::uint32_t>(stream.below(live - dealt));
            const Card picked = deck[j];
            deck[j] = deck[dealt];
            deck[dealt] = picked;
            ++dealt;
            return picked;
        };
        const size_t known = setup_.board.size();
        for (size_t k = known; k < 5; ++k) {
            board_[k] = take();
        }
        scorer_.use_board(board_.data());
        const fast::HandClass hero = scorer_.rank_hole(setup_.hero.data());
        int split = 1;
        for (size_t s = 0; s < plan_.seats.size(); ++s) {
            const fast::HandClass other =
                scorer_.rank_hole(plan_.seats[s].cards[static_cast<size_t>(picks[s])].data());
            if (other > hero) {
                return 0;
            }
            split += other == hero ? 1 : 0;
        }
        for (int p = 0; p < plan_.random_opponents; ++p) {
            const std::array<Card, 2> hole{take(), take()};
            const fast::HandClass other = scorer_.rank_hole(hole.data());
            if (other > hero) {
                return 0;
            }
            split += other == hero ? 1 : 0;
        }
        return split;
    }

  private:
  public:
    double weight_ = 1.0; // the importance weight of the last deal (weighted plans)

  private:
    const Setup& setup_;
    const RangePlan& plan_;
    JointDraw draw_;
    HoldemScorer scorer_;
    std::array<std::uint8_t, DECK_SIZE> position_{};
    std::array<Card, 5> board_{};
};

// Heads-up against one range: each deal's word gives the combo and the missing board cards at
// once, as the heads-up dealer does (headsup.hpp): the word is a 64-bit fraction multiplied by
// the combo count, then by the cards left, each choice in the high half of a product; a final
// low half under 2^64 mod the product of the bounds is drawn again with the next word. Combos
// of unequal weights come first from the alias table, with words of their own. Each combo
// keeps the live deck without its two cards.
class HeadsUpRangeDealer {
  public:
    HeadsUpRangeDealer(const Setup& setup, const RangePlan& plan)
        : setup_(setup), seat_(plan.seats[0]) {
        const auto live = static_cast<std::uint64_t>(setup.live.size());
        uniform_ = seat_.total == seat_.masks.size();
        decks_.resize(seat_.masks.size());
        for (size_t i = 0; i < seat_.masks.size(); ++i) {
            size_t n = 0;
            for (Card c : setup.live) {
                if ((seat_.masks[i] & (1ULL << c)) == 0) {
                    decks_[i][n++] = c;
                }
            }
        }
        // Equal weights: the combo is the first choice of the word; else it comes first from
        // the alias table.
        first_bound_ = uniform_ ? seat_.total : 1;
        std::uint64_t product = first_bound_;
        for (int k = 0; k < setup.missing; ++k) {
            product *= live - 2 - static_cast<std::uint64_t>(k);
        }
        threshold_ = (0 - product) % product;
        live_ = live - 2;
        std::copy(setup.board.begin(), setup.board.end(), hero_.begin() + 2);
        std::copy(setup.board.begin(), setup.board.end(), other_.begin() + 2);
        hero_[0] = setup.hero[0];
        hero_[1] = setup.hero[1];
    }

    template <int Missing> Tally run(std::uint64_t base, std::uint64_t first, int deals) {
        HeadsUpCount count;
        const size_t known = 2 + setup_.board.size();
        for (int d = 0; d < deals; ++d) {
            std::uint64_t state =
                base + ((first + static_cast<std::uint64_t>(d)) << 32) * GOLDEN_GAMMA;
            std::uint64_t weight = 0;
            std::array<std::uint32_t, 5> choice{};
            size_t combo = 0;
            if (!uniform_) {
                // Weighted combos: the alias table's draw takes words of its own first.
                const AliasTable& alias = seat_.alias;
                for (;;) {
                    Wide product =
                        static_cast<Wide>(mix64(state += GOLDEN_GAMMA)) * alias.keep.size();
                    const auto bucket = static_cast<size_t>(product >> 64);
                    product = static_cast<Wide>(static_cast<std::uint64_t>(product)) * alias.total;
                    if (static_cast<std::uint64_t>(product) >= alias.threshold) [[likely]] {
                        combo = static_cast<std::uint64_t>(product >> 64) < alias.keep[bucket]
                                    ? bucket
                                    : alias.other[bucket];
                        break;
                    }
                }
            }
            for (;;) {
                std::uint64_t fraction = mix64(state += GOLDEN_GAMMA);
                Wide product = static_cast<Wide>(fraction) * first_bound_;
                weight = static_cast<std::uint64_t>(product >> 64);
                fraction = static_cast<std::uint64_t>(product);
                for (int k = 0; k < Missing; ++k) {
                    product = static_cast<Wide>(fraction) * (live_ - static_cast<unsigned>(k));
                    choice[static_cast<size_t>(k)] = static_cast<std::uint32_t>(product >> 64);
                    fraction = static_cast<std::uint64_t>(product);
                }
                if (fraction >= threshold_) [[likely]] {
                    break;
                }
            }
            if (uniform_) {
                combo = static_cast<size_t>(weight);
            }
            std::array<Card, DECK_SIZE> deck = decks_[combo];
            for (int k = 0; k < Missing; ++k) {
                const std::uint32_t j =
                    static_cast<std::uint32_t>(k) + choice[static_cast<size_t>(k)];
                const Card picked = deck[j];
                deck[j] = deck[static_cast<size_t>(k)];
                hero_[known + static_cast<size_t>(k)] = picked;
                other_[known + static_cast<size_t>(k)] = picked;
            }
            other_[0] = seat_.cards[combo][0];
            other_[1] = seat_.cards[combo][1];
            count.add(heads_up_rank_7(hero_.data()), heads_up_rank_7(other_.data()));
        }
        return count.tally(deals);
    }

    Tally run_block(std::uint64_t base, std::uint64_t first, int deals) {
        switch (setup_.missing) {
        case 5:
            return run<5>(base, first, deals);
        case 4:
            return run<4>(base, first, deals);
        case 3:
            return run<3>(base, first, deals);
        case 2:
            return run<2>(base, first, deals);
        case 1:
            return run<1>(base, first, deals);
        default:
            return run<0>(base, first, deals);
        }
    }

  private:
    const Setup& setup_;
    const RangeSeat& seat_;
    bool uniform_ = false;
    std::uint64_t first_bound_ = 1;
    std::vector<std::array<Card, DECK_SIZE>> decks_;
    std::uint64_t threshold_ = 0;
    std::uint64_t live_ = 0;
    std::array<Card, 7> hero_{};
    std::array<Card, 7> other_{};
};

Tally run_range_block(HeadsUpRangeDealer& dealer, std::uint64_t base, std::uint64_t first,
                      int deals, Tally /*kind*/) {
    return dealer.run_block(base, first, deals);
}

Tally run_range_block(RangeDealer& dealer, std::uint64_t base, std::uint64_t first, int deals,
                      Tally /*kind*/) {
    std::array<std::uint64_t, MAX_PLAYERS + 1> by_outcome{};
    for (int i = 0; i < deals; ++i) {
        ++by_outcome[static_cast<size_t>(dealer.deal(base, first + static_cast<std::uint64_t>(i)))];
    }
    Tally tally;
    tally.losses = by_outcome[0];
    tally.wins = by_outcome[1];
    for (size_t w = 2; w < by_outcome.size(); ++w) {
        tally.splits[w] = by_outcome[w];
    }
    return tally;
}

// The deals of a weighted plan: the weight of the deals by outcome, and the sums the standard
// error of the weighted mean share needs.
struct WeightedTally {
    std::array<double, MAX_PLAYERS + 1> by_outcome{};
    double weight = 0;      // sum of w
    double weight_sq = 0;   // sum of w^2
    double share = 0;       // sum of w s
    double share_w2 = 0;    // sum of w^2 s
    double share_sq_w2 = 0; // sum of w^2 s^2

    void add(const WeightedTally& o) {
        for (size_t i = 0; i < by_outcome.size(); ++i) {
            by_outcome[i] += o.by_outcome[i];
        }
        weight += o.weight;
        weight_sq += o.weight_sq;
        share += o.share;
        share_w2 += o.share_w2;
        share_sq_w2 += o.share_sq_w2;
    }
};

WeightedTally run_range_block(RangeDealer& dealer, std::uint64_t base, std::uint64_t first,
                              int deals, WeightedTally /*kind*/) {
    WeightedTally t;
    for (int i = 0; i < deals; ++i) {
        const int outcome = dealer.deal(base, first + static_cast<std::uint64_t>(i));
        const double w = dealer.weight_;
        const double s = outcome == 0 ? 0.0 : 1.0 / outcome;
        t.by_outcome[static_cast<size_t>(outcome)] += w;
        t.weight += w;
        t.weight_sq += w * w;
        t.share += w * s;
        t.share_w2 += w * w * s;
        t.share_sq_w2 += w * w * s * s;
    }
    return t;
}

// The standard error of the weighted mean share (the ratio estimator's), in points.
double weighted_error_pct(const WeightedTally& t) {
    if (t.weight <= 0) {
        return 0.0;
    }
    const double mean = t.share / t.weight;
    const double spread = t.share_sq_w2 - 2 * mean * t.share_w2 + mean * mean * t.weight_sq;
    return std::sqrt(std::max(0.0, spread)) / t.weight * 100.0;
}

SimulationResult weighted_result(const WeightedTally& t, int deals) {
    if (!(t.weight > 0)) {
        throw InputError("The ranges left no deal in " + std::to_string(deals) +
                             " deals; ask for more iterations.",
                         std::string(INVALID_RANGE_CODE));
    }
    double tie_share = 0;
    double split_losses = 0;
    for (size_t w = 2; w < t.by_outcome.size(); ++w) {
        tie_share += t.by_outcome[w] / static_cast<double>(w);
        split_losses += t.by_outcome[w] * static_cast<double>(w - 1) / static_cast<double>(w);
    }
    SimulationResult result;
    result.iterations = deals;
    result.outcomes = deals;
    result.win_pct = round_percent(t.by_outcome[1] / t.weight * 100.0);
    result.tie_pct = round_percent(tie_share / t.weight * 100.0);
    result.loss_pct = round_percent((t.by_outcome[0] + split_losses) / t.weight * 100.0);
    result.equity_pct = round_percent((t.by_outcome[1] + tie_share) / t.weight * 100.0);
    result.std_error_pct = round_percent(weighted_error_pct(t));
    return result;
}

template <class Dealer, class T>
T run_range_blocks(const Setup& setup, const RangePlan& plan, std::uint64_t base, int iterations,
                   std::int64_t first, std::int64_t last, int threads) {
    const std::int64_t blocks = last - first;
    std::vector<T> tallies(static_cast<size_t>(std::max<std::int64_t>(blocks, 0)));
    std::atomic<std::int64_t> next{0};
    auto work = [&] {
        Dealer dealer(setup, plan);
        for (std::int64_t i = next++; i < blocks; i = next++) {
            const std::int64_t block = first + i;
            tallies[static_cast<size_t>(i)] =
                run_range_block(dealer, base, static_cast<std::uint64_t>(block) * BLOCK_DEALS,
                                block_deals(iterations, block), T{});
        }
    };
    threads =
        static_cast<int>(std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(blocks, 1)));
    {
        std::vector<std::jthread> pool;
        for (int i = 1; i < threads; ++i) {
            pool.emplace_back(work);
        }
        work();
    }
    T total;
    for (const auto& tally : tallies) {
        total.add(tally);
    }
    return total;
}

// Deals in whole rounds of blocks as run_simulation's (four, then doubling) until the standard
// error is within the precision, or every deal without one.
template <class T, class Blocks, class Error, class Finish>
SimulationResult run_rounds(int iterations, const std::optional<double>& precision,
                            Blocks blocks_of, Error error_of, Finish finish) {
    const std::int64_t blocks = block_count(iterations);
    if (!precision) {
        return finish(blocks_of(0, blocks), iterations);
    }
    T total;
    std::int64_t done = 0;
    std::int64_t round = std::min<std::int64_t>(blocks, 4);
    for (;;) {
        total.add(blocks_of(done, done + round));
        done += round;
        const int deals = static_cast<int>(std::min<std::int64_t>(iterations, done * BLOCK_DEALS));
        if (done >= blocks || error_of(total, deals) <= *precision) {
            return finish(total, deals);
        }
        round = std::min(blocks - done, done);
    }
}

// Trial proposals of the joint draw before a run, from a stream of their own: plans whose
// proposals are accepted less often than 1 in MIN_ACCEPTANCE draw weighted instead.
constexpr int TRIAL_DRAWS = 4096;
constexpr int MIN_ACCEPTANCE = 256;

bool accepted_rarely(const RangePlan& plan) {
    const JointDraw draw(plan);
    Stream stream(0x5EEDFACEULL, 0);
    std::array<int, MAX_PLAYERS> picks{};
    int accepted = 0;
    for (int i = 0; i < TRIAL_DRAWS; ++i) {
        accepted += draw.attempt(stream, picks) ? 1 : 0;
    }
    return accepted * MIN_ACCEPTANCE < TRIAL_DRAWS;
}

} // namespace

void AliasTable::build(const std::vector<std::uint64_t>& weights) {
    const auto n = static_cast<std::uint64_t>(weights.size());
    total = std::accumulate(weights.begin(), weights.end(), std::uint64_t{0});
    keep.assign(weights.size(), total);
    other.resize(weights.size());
    // Scaled by n, a bucket holds `total`; small buckets are topped up from large ones, and
    // in whole numbers the last buckets hold exactly `total`.
    std::vector<std::uint64_t> scaled(weights.size());
    std::vector<std::uint32_t> small;
    std::vector<std::uint32_t> large;
    for (std::uint32_t i = 0; i < weights.size(); ++i) {
        scaled[i] = weights[i] * n;
        other[i] = i;
        (scaled[i] < total ? small : large).push_back(i);
    }
    while (!small.empty() && !large.empty()) {
        const std::uint32_t l = small.back();
        small.pop_back();
        const std::uint32_t g = large.back();
        keep[l] = scaled[l];
        other[l] = g;
        scaled[g] -= total - scaled[l];
        if (scaled[g] < total) {
            large.pop_back();
            small.push_back(g);
        }
    }
    const std::uint64_t product = n * total;
    threshold = (0 - product) % product;
}

std::optional<RangePlan> plan_ranges(const Setup& setup, const std::vector<std::string>& ranges,
                                     std::string_view variant) {
    validate_ranges(ranges, setup.opponents + 1, variant);
    std::vector<Range> parsed;
    for (int p = 0; p < setup.opponents; ++p) {
        parsed.push_back(
            parse_range(ranges.size() == 1 ? ranges[0] : ranges[static_cast<size_t>(p)]));
    }
    if (std::all_of(parsed.begin(), parsed.end(), [](const Range& r) { return r.random; })) {
        return std::nullopt;
    }
    std::uint64_t known = 0;
    for (Card c : setup.hero) {
        known |= 1ULL << c;
    }
    for (Card c : setup.board) {
        known |= 1ULL << c;
    }
    RangePlan plan;
    for (const Range& range : parsed) {
        if (range.random) {
            ++plan.random_opponents;
        } else {
            plan.seats.push_back(make_seat(range, known));
        }
    }
    if (plan.seats.size() >= 2) {
        const RangeSeat& first = plan.seats[0];
        const RangeSeat& second = plan.seats[1];
        for (size_t i = 0; i < first.masks.size(); ++i) {
            const auto [a, b] = first.cards[i];
            plan.pair_weights.push_back(first.weights[i] *
                                        weight_beside(second, combo_index(a, b)));
            plan.pair_total += plan.pair_weights.back();
        }
        // Narrow ranges first: the search for one joint deal then fails or succeeds early.
        std::vector<const RangeSeat*> order;
        for (const auto& seat : plan.seats) {
            order.push_back(&seat);
        }
        std::stable_sort(order.begin(), order.end(), [](const RangeSeat* a, const RangeSeat* b) {
            return a->masks.size() < b->masks.size();
        });
        if (plan.pair_total == 0 || !can_deal(order, 0, 0)) {
            refuse_empty(plan.seats.back().text);
        }
        plan.pair_alias.build(plan.pair_weights);
        plan.weighted = plan.seats.size() >= 3 && accepted_rarely(plan);
    }
    return plan;
}

SimulationResult run_range_simulation(const Setup& setup, const RangePlan& plan, int iterations,
                                      std::uint64_t base, const SimulationOptions& options) {
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    if (options.exact_budget > 0) {
        if (const auto cost = range_exact_cost(setup, plan);
            cost && *cost <= options.exact_budget) {
            const int threads = options.threads > 0                ? options.threads
                                : *cost > EXACT_PARALLEL_THRESHOLD ? cores
                                                                   : 1;
            return make_exact_result(run_range_exact(setup, plan, threads), iterations);
        }
    }
    const std::optional<double>& precision = options.precision;
    int threads = options.threads;
    if (threads <= 0) {
        threads = iterations > PARALLEL_THRESHOLD || precision ? cores : 1;
    }
    if (plan.weighted) {
        return run_rounds<WeightedTally>(
            iterations, precision,
            [&](std::int64_t from, std::int64_t to) {
                return run_range_blocks<RangeDealer, WeightedTally>(setup, plan, base, iterations,
                                                                    from, to, threads);
            },
            [](const WeightedTally& t, int) { return weighted_error_pct(t); }, weighted_result);
    }
    const bool heads_up = plan.seats.size() == 1 && plan.random_opponents == 0;
    return run_rounds<Tally>(
        iterations, precision,
        [&](std::int64_t from, std::int64_t to) {
            return heads_up ? run_range_blocks<HeadsUpRangeDealer, Tally>(
                                  setup, plan, base, iterations, from, to, threads)
                            : run_range_blocks<RangeDealer, Tally>(setup, plan, base, iterations,
                                                                   from, to, threads);
        },
        [](const Tally& t, int deals) { return standard_error_pct(t, deals); }, make_result);
}

} // namespace feltwise::engine::detail
