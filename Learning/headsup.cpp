#include "headsup.hpp"

#include "evaluator.hpp"
#include "scorers.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace feltwise::engine::detail {
namespace {

// Rank key of a card: its rank's count, three bits per rank. Seven cards hold at most four of
// a rank, so sums never carry and every multiset of seven ranks has a key of its own.
inline constexpr auto RANK_KEY = [] {
    std::array<std::uint64_t, DECK_SIZE> key{};
    for (int c = 0; c < DECK_SIZE; ++c) {
        key[static_cast<size_t>(c)] = 1ULL << (3 * (c / 4));
    }
    return key;
}();

// The perfect hash of seven-rank keys. The product key * multiplier picks a bucket by its top
// bits and a slot by the bits below them; each bucket's displacement moves its slots to ones no
// other key uses. Built by placing the largest buckets first, each at the smallest displacement
// whose slots are free, trying multipliers in a fixed order until every bucket fits.
constexpr int SLOT_BITS = 16;
constexpr int BUCKET_BITS = 13;
constexpr std::uint32_t SLOTS = 1u << SLOT_BITS;

struct RankHash {
    std::uint64_t multiplier = 0;
    std::vector<std::uint16_t> displacement; // per bucket
    std::vector<fast::HandClass> classes;    // per slot; 0 where no key lands

    unsigned slot(std::uint64_t key) const {
        const std::uint64_t product = key * multiplier;
        const auto base = static_cast<unsigned>(product >> (64 - BUCKET_BITS - SLOT_BITS));
        return (base + displacement[product >> (64 - BUCKET_BITS)]) & (SLOTS - 1);
    }
};

RankHash build_rank_hash() {
    const fast::Tables& t = fast::tables();
    // Every multiset of seven ranks with at most four of each, and its non-flush class: the
    // entry of its five lowest ranks as the board and its two highest as the hole pair (an
    // entry holds the class of the whole multiset, however it is split).
    std::vector<std::uint64_t> keys;
    std::vector<fast::HandClass> classes;
    std::array<int, 7> ranks{};
    auto visit = [&](auto&& self, int at, int from) -> void {
        if (at == 7) {
            std::uint64_t key = 0;
            for (int r : ranks) {
                key += 1ULL << (3 * r);
            }
            const std::array<int, 5> five{ranks[0], ranks[1], ranks[2], ranks[3], ranks[4]};
            keys.push_back(key);
            classes.push_back(
                t.holdem[static_cast<size_t>(fast::board_index_sorted(five)) * fast::PAIR_COUNT +
                         t.pair[static_cast<size_t>(ranks[5])][static_cast<size_t>(ranks[6])]]);
            return;
        }
        for (int r = from; r < 13; ++r) {
            if (at >= 4 && ranks[static_cast<size_t>(at - 4)] == r) {
                continue; // a fifth card of rank r
            }
            ranks[static_cast<size_t>(at)] = r;
            self(self, at + 1, r);
        }
    };
    visit(visit, 0, 0);

    constexpr std::uint32_t buckets = 1u << BUCKET_BITS;
    for (std::uint64_t attempt = 1; attempt < 1000; ++attempt) {
        RankHash hash;
        hash.multiplier = mix64(attempt * GOLDEN_GAMMA) | 1u;
        std::vector<std::vector<std::uint32_t>> members(buckets); // key numbers per bucket
        std::vector<std::uint32_t> base(keys.size());
        for (std::uint32_t k = 0; k < keys.size(); ++k) {
            const std::uint64_t product = keys[k] * hash.multiplier;
            base[k] =
                static_cast<std::uint32_t>(product >> (64 - BUCKET_BITS - SLOT_BITS)) & (SLOTS - 1);
            members[product >> (64 - BUCKET_BITS)].push_back(k);
        }
        std::vector<std::uint32_t> order(buckets);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return members[a].size() > members[b].size();
        });
        hash.displacement.assign(buckets, 0);
        hash.classes.assign(SLOTS, 0);
        std::vector<bool> taken(SLOTS, false);
        bool placed_all = true;
        for (const std::uint32_t bucket : order) {
            const auto& in = members[bucket];
            if (in.empty()) {
                break;
            }
            bool placed = false;
            for (std::uint32_t d = 0; d < SLOTS && !placed; ++d) {
                placed = true;
                for (size_t i = 0; i < in.size() && placed; ++i) {
                    const std::uint32_t s = (base[in[i]] + d) & (SLOTS - 1);
                    // Two keys of one bucket on one slot collide at every displacement.
                    for (size_t j = 0; j < i && placed; ++j) {
                        placed = ((base[in[j]] + d) & (SLOTS - 1)) != s;
                    }
                    placed = placed && !taken[s];
                }
                if (placed) {
                    hash.displacement[bucket] = static_cast<std::uint16_t>(d);
                    for (const std::uint32_t k : in) {
                        const std::uint32_t s = (base[k] + d) & (SLOTS - 1);
                        taken[s] = true;
                        hash.classes[s] = classes[k];
                    }
                }
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (placed_all) {
            return hash;
        }
    }
    throw std::logic_error("No perfect hash of the seven-rank keys was found.");
}

const RankHash& rank_hash() {
    static const RankHash built = build_rank_hash();
    return built;
}

// Count >= 3 in a suit lane's top bits: bit 2 of the count, or bits 1 and 0.
inline std::uint64_t three_of_a_suit(std::uint64_t lanes) {
    return ((lanes >> 15) | ((lanes >> 14) & (lanes >> 13))) & 0x0001000100010001ULL;
}

// The full product of two 64-bit words (a GCC and Clang extension).
__extension__ using Wide = unsigned __int128;

// The dealing of heads-up deals (see headsup.hpp).
struct Dealer {
    std::uint64_t live_mask = 0; // bit c: card c is live
    std::uint64_t live = 0;
    std::uint64_t threshold = 0; // 2^64 mod the product of the bounds

    explicit Dealer(const Setup& setup) : live(setup.live.size()) {
        for (const Card c : setup.live) {
            live_mask |= 1ULL << c;
        }
        std::uint64_t product = 1;
        for (int k = 0; k < setup.needed; ++k) {
            product *= live - static_cast<std::uint64_t>(k);
        }
        threshold = (0 - product) % product;
    }

    template <int N, bool Pdep>
    void deal(std::uint64_t base, std::uint64_t number, Card* out) const {
        std::uint64_t state = base + (number << 32) * GOLDEN_GAMMA;
        std::array<std::uint32_t, N> choice{};
        for (;;) {
            std::uint64_t fraction = mix64(state += GOLDEN_GAMMA);
            for (int k = 0; k < N; ++k) {
                const Wide product =
                    static_cast<Wide>(fraction) * (live - static_cast<unsigned>(k));
                choice[static_cast<size_t>(k)] = static_cast<std::uint32_t>(product >> 64);
                fraction = static_cast<std::uint64_t>(product);
            }
            if (fraction >= threshold) [[likely]] {
                break;
            }
        }
        // Each choice takes that lowest of the cards still in the deck: no deck to copy or
        // shuffle, only a mask.
        std::uint64_t left = live_mask;
        for (int k = 0; k < N; ++k) {
            const std::uint32_t n = choice[static_cast<size_t>(k)];
            const std::uint64_t bit = Pdep ? nth_set_bit_pdep(left, n) : nth_set_bit(left, n);
            left ^= bit;
            // Never 0, so the count needs no test (countr_zero would check for 0).
            out[k] = static_cast<Card>(__builtin_ctzll(bit));
        }
    }
};

struct Sums {
    std::uint64_t known_key;
    std::uint64_t known_lane;
    std::uint64_t hero_key;
    std::uint64_t hero_lane;
};

// The tally of counts by outcome index: 0 loss, 1 win, 2 split.
Tally tally_of(const std::array<std::uint64_t, 3>& by_outcome) {
    Tally tally;
    tally.losses = by_outcome[0];
    tally.wins = by_outcome[1];
    tally.splits[2] = by_outcome[2];
    return tally;
}

template <int Missing, bool Pdep>
[[gnu::always_inline]] inline Tally run_fast(const Setup& setup, const Sums& sums,
                                             std::uint64_t base, std::uint64_t first, int deals) {
    const Dealer dealer(setup);
    const RankHash& hash = rank_hash();
    const fast::HandClass* flush = fast::tables().flush.data();
    HeadsUpCount count;
    deals = std::max(deals, 0);
    for (int i = 0; i < deals; ++i) {
        std::array<Card, Missing + 2> cards{};
        dealer.deal<Missing + 2, Pdep>(base, first + static_cast<std::uint64_t>(i), cards.data());
        std::uint64_t board_key = sums.known_key;
        std::uint64_t board_lane = sums.known_lane;
        for (int m = 0; m < Missing; ++m) {
            board_key += RANK_KEY[cards[static_cast<size_t>(m)]];
            board_lane += SUIT_LANE[cards[static_cast<size_t>(m)]];
        }
        const Card a = cards[Missing];
        const Card b = cards[Missing + 1];
        // Only the suit the board holds three times or more can make a flush. With none, the
        // lane read (the last suit's, from the bit added so the count never sees 0) holds at
        // most four cards, whose flush class is 0: no branch on the board's suits, which are
        // random.
        const auto shift =
            static_cast<unsigned>(__builtin_ctzll(three_of_a_suit(board_lane) | (1ULL << 48)));
        const auto hero_flush =
            static_cast<unsigned>((board_lane + sums.hero_lane) >> shift) & 0x1FFFu;
        const auto other_flush =
            static_cast<unsigned>((board_lane + SUIT_LANE[a] + SUIT_LANE[b]) >> shift) & 0x1FFFu;
        const fast::HandClass hero =
            std::max(hash.classes[hash.slot(board_key + sums.hero_key)], flush[hero_flush]);
        const fast::HandClass other = std::max(
            hash.classes[hash.slot(board_key + RANK_KEY[a] + RANK_KEY[b])], flush[other_flush]);
        count.add(hero, other);
    }
    return count.tally(deals);
}

// The fast loop compiled for processors with BMI2 (shifts by any register, tzcnt), run where
// pdep_is_fast().
template <int Missing>
[[gnu::target("bmi,bmi2")]] Tally run_fast_bmi2(const Setup& setup, const Sums& sums,
                                                std::uint64_t base, std::uint64_t first,
                                                int deals) {
    return run_fast<Missing, true>(setup, sums, base, first, deals);
}

template <int Missing>
Tally run_fast_plain(const Setup& setup, const Sums& sums, std::uint64_t base, std::uint64_t first,
                     int deals) {
    return run_fast<Missing, false>(setup, sums, base, first, deals);
}

template <int Missing, bool Pdep>
Tally run_reference(const Setup& setup, std::uint64_t base, std::uint64_t first, int deals) {
    const Dealer dealer(setup);
    std::array<std::uint64_t, 3> by_outcome{};
    std::array<Card, 7> hero{};
    std::array<Card, 7> other{};
    std::copy(setup.hero.begin(), setup.hero.end(), hero.begin());
    std::copy(setup.board.begin(), setup.board.end(), hero.begin() + 2);
    std::copy(setup.board.begin(), setup.board.end(), other.begin() + 2);
    const size_t known = setup.board.size();
    for (int i = 0; i < deals; ++i) {
        std::array<Card, Missing + 2> cards{};
        dealer.deal<Missing + 2, Pdep>(base, first + static_cast<std::uint64_t>(i), cards.data());
        for (size_t m = 0; m < Missing; ++m) {
            hero[2 + known + m] = cards[m];
            other[2 + known + m] = cards[m];
        }
        other[0] = cards[Missing];
        other[1] = cards[Missing + 1];
        const HandScore h = evaluate_7_cards(hero.data());
        const HandScore o = evaluate_7_cards(other.data());
        ++by_outcome[static_cast<unsigned>(h > o) + 2u * static_cast<unsigned>(h == o)];
    }
    return tally_of(by_outcome);
}

// Calls f with the number of missing board cards as a constant.
template <class F> Tally by_missing(int missing, F&& f) {
    switch (missing) {
    case 5:
        return f(std::integral_constant<int, 5>{});
    case 4:
        return f(std::integral_constant<int, 4>{});
    case 3:
        return f(std::integral_constant<int, 3>{});
    case 2:
        return f(std::integral_constant<int, 2>{});
    case 1:
        return f(std::integral_constant<int, 1>{});
    default:
        return f(std::integral_constant<int, 0>{});
    }
}

} // namespace

bool pdep_is_fast() {
#if defined(__x86_64__)
    static const bool fast = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("bmi2")) {
            return false;
        }
        if (!__builtin_cpu_is("amd")) {
            return true;
        }
        unsigned eax = 0;
        unsigned ebx = 0;
        unsigned ecx = 0;
        unsigned edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
            return false;
        }
        const unsigned base_family = (eax >> 8) & 0xFu;
        const unsigned family = base_family + (base_family == 0xFu ? (eax >> 20) & 0xFFu : 0u);
        return family >= 0x19u;
    }();
    return fast;
#else
    return false;
#endif
}

bool heads_up_holdem(const Setup& setup) {
    return !setup.omaha && setup.opponents == 1;
}

void deal_heads_up(const Setup& setup, std::uint64_t base, std::uint64_t number, Card* out) {
    const Dealer dealer(setup);
    by_missing(setup.missing, [&](auto missing) {
        dealer.deal<decltype(missing)::value + 2, false>(base, number, out);
        return Tally{};
    });
}

fast::HandClass heads_up_rank_7(const Card* cards) {
    const RankHash& hash = rank_hash();
    std::uint64_t key = 0;
    std::uint64_t lane = 0;
    for (int i = 0; i < 7; ++i) {
        key += RANK_KEY[cards[i]];
        lane += SUIT_LANE[cards[i]];
    }
    // Five of a suit: bit 2 of the count with bit 0 (5, 7) or bit 1 (6).
    const std::uint64_t five = (lane >> 15) & ((lane >> 13) | (lane >> 14)) & 0x0001000100010001ULL;
    const unsigned shift = static_cast<unsigned>(std::countr_zero(five)) & 48u;
    const auto mask = static_cast<unsigned>((lane >> shift) & (five != 0 ? 0x1FFFu : 0u));
    return std::max(hash.classes[hash.slot(key)], fast::tables().flush[mask]);
}

HeadsUpScorer::HeadsUpScorer(const Setup& setup) : setup_(setup) {
    rank_hash();
    for (const Card c : setup.board) {
        known_key_ += RANK_KEY[c];
        known_lane_ += SUIT_LANE[c];
    }
    for (const Card c : setup.hero) {
        hero_key_ += RANK_KEY[c];
        hero_lane_ += SUIT_LANE[c];
    }
}

Tally HeadsUpScorer::run(std::uint64_t base, std::uint64_t first_deal, int deals) const {
    const Sums sums{known_key_, known_lane_, hero_key_, hero_lane_};
    // Both ways of finding a card give the same cards; pdep is the faster where it is fast.
    return by_missing(setup_.missing, [&](auto missing) {
        constexpr int m = decltype(missing)::value;
        return pdep_is_fast() ? run_fast_bmi2<m>(setup_, sums, base, first_deal, deals)
                              : run_fast_plain<m>(setup_, sums, base, first_deal, deals);
    });
}

Tally HeadsUpReference::run(std::uint64_t base, std::uint64_t first_deal, int deals) const {
    return by_missing(setup_.missing, [&](auto missing) {
        constexpr int m = decltype(missing)::value;
        return pdep_is_fast() ? run_reference<m, true>(setup_, base, first_deal, deals)
                              : run_reference<m, false>(setup_, base, first_deal, deals);
    });
}

Tally run_heads_up_reference(const Setup& setup, std::uint64_t base, int iterations) {
    const HeadsUpReference reference(setup);
    Tally total;
    const std::int64_t blocks = block_count(iterations);
    for (std::int64_t block = 0; block < blocks; ++block) {
        total.add(reference.run(base, static_cast<std::uint64_t>(block) * BLOCK_DEALS,
                                block_deals(iterations, block)));
    }
    return total;
}

} // namespace feltwise::engine::detail
