/*
 * Builds lookup tables once and uses them to rank Hold'em seven-card hands and Omaha hands as hand
 * classes, small integers ordered the way the reference HandScore codes are. build() gathers every
 * five-card score code and sorts them into class_code, with class 0 as the empty score. It then
 * fills the pair numbering, the flush table by suit mask, and class tables indexed by a board
 * rank-multiset row and a hole-pair column. A rank multiset is numbered by the sum of choose(r +
 * i, i + 1) over its sorted ranks, and triple_index, board_index and fill all share that
 * numbering.
 */
#include "fast_eval.hpp"

#include <algorithm>
#include <bit>
#include <mutex>

namespace feltwise::engine::fast {
namespace {

// C(n, k) for the small arguments of the multiset numbering.
constexpr std::array<std::array<int, 8>, 20> binomials() {
    // Builds Pascal's triangle row by row. Entries with k above n stay 0, so choose gives 0 there,
    // as the multiset numbering needs for terms such as choose(0, 1). The rows reach n = 19 and k
    // = 7, enough for C(19, 7), the count of seven-rank multisets.
    std::array<std::array<int, 8>, 20> c{};
    for (int n = 0; n < 20; ++n) {
        c[static_cast<size_t>(n)][0] = 1;
        for (int k = 1; k < 8 && k <= n; ++k) {
            c[static_cast<size_t>(n)][static_cast<size_t>(k)] =
                c[static_cast<size_t>(n - 1)][static_cast<size_t>(k - 1)] +
                (k <= n - 1 ? c[static_cast<size_t>(n - 1)][static_cast<size_t>(k)] : 0);
        }
    }
    return c;
}
constexpr auto BINOMIAL = binomials();

constexpr int choose(int n, int k) {
    return BINOMIAL[static_cast<size_t>(n)][static_cast<size_t>(k)];
}

// Uses HandScore's packing, so these codes compare exactly as the reference scores do.
std::uint32_t make_code(int category, std::initializer_list<int> tuple) {
    return HandScore::make(category, tuple).code();
}

// Highest straight (high card value 5 to 14) in a 13-bit mask of ranks 0..12, or 0.
int straight_in_mask(unsigned mask) {
    // Windows of five adjacent rank bits are tried from ace-high down, so the first full window is
    // the highest straight, and rank r has value r + 2. The wheel (bit 12 with bits 0 to 3) is
    // tried last because it is the lowest straight.
    const unsigned wheel = 0x100Fu; // A 5 4 3 2
    for (int top = 12; top >= 4; --top) {
        const unsigned window = 0x1Fu << (top - 4);
        if ((mask & window) == window) {
            return top + 2;
        }
    }
    return (mask & wheel) == wheel ? 5 : 0;
}

// A score code from a category and a mask of kicker ranks: `lead` ranks first (values 2 to 14),
// then the `n` highest ranks of `kickers`.
std::uint32_t code_with_kickers(int category, std::initializer_list<int> lead, unsigned kickers,
                                int n) {
    // Fields fill from bit 16 down, as in HandScore::code. Example: four sevens (rank 5) with a
    // king among the other ranks give lead {7}, then kicker 13, so the code is 7 << 20 | 7 << 16 |
    // 13 << 12.
    std::uint32_t code = static_cast<std::uint32_t>(category) << 20;
    int shift = 16;
    for (int v : lead) {
        code |= static_cast<std::uint32_t>(v) << shift;
        shift -= 4;
    }
    for (int r = 12; r >= 0 && n > 0; --r) {
        if (kickers & (1u << r)) {
            code |= static_cast<std::uint32_t>(r + 2) << shift;
            shift -= 4;
            --n;
        }
    }
    return code;
}

// Best hand without a flush from rank counts (five to seven cards).
std::uint32_t best_without_flush(const std::array<int, 13>& counts) {
    unsigned present = 0;
    int quad = -1;
    int trips[2] = {-1, -1};
    int pairs[2] = {-1, -1};
    // Scanning from the top rank keeps the two highest trips and the two highest pairs. present
    // collects every rank seen, including the grouped ones, so a second trips or a third pair can
    // still serve as a kicker.
    for (int r = 12; r >= 0; --r) {
        const int n = counts[static_cast<size_t>(r)];
        if (n > 0) {
            present |= 1u << r;
        }
        if (n == 4) {
            quad = r;
        } else if (n == 3) {
            if (trips[0] < 0) {
                trips[0] = r;
            } else if (trips[1] < 0) {
                trips[1] = r;
            }
        } else if (n == 2) {
            if (pairs[0] < 0) {
                pairs[0] = r;
            } else if (pairs[1] < 0) {
                pairs[1] = r;
            }
        }
    }
    if (quad >= 0) {
        return code_with_kickers(7, {quad + 2}, present & ~(1u << quad), 1);
    }
    // The full house takes the higher of a second trips and the top pair as its pair part; the
    // test ensures at least one of them is 0 or more. The checks follow category order, and
    // flushes are left to best_flush.
    if (trips[0] >= 0 && (trips[1] >= 0 || pairs[0] >= 0)) {
        return make_code(6, {trips[0] + 2, std::max(trips[1], pairs[0]) + 2});
    }
    if (const int high = straight_in_mask(present)) {
        return make_code(4, {high});
    }
    if (trips[0] >= 0) {
        return code_with_kickers(3, {trips[0] + 2}, present & ~(1u << trips[0]), 2);
    }
    // The kicker mask removes only the two counted pairs, so with three pairs the third pair's
    // rank can be the kicker.
    if (pairs[1] >= 0) {
        return code_with_kickers(2, {pairs[0] + 2, pairs[1] + 2},
                                 present & ~(1u << pairs[0]) & ~(1u << pairs[1]), 1);
    }
    if (pairs[0] >= 0) {
        return code_with_kickers(1, {pairs[0] + 2}, present & ~(1u << pairs[0]), 3);
    }
    return code_with_kickers(0, {}, present, 5);
}

// Best flush or straight flush among the ranks of one suit (at least five of them).
std::uint32_t best_flush(unsigned mask) {
    // With six or seven suited ranks this still yields the highest straight flush, or else the
    // five highest ranks.
    if (const int high = straight_in_mask(mask)) {
        return make_code(8, {high});
    }
    return code_with_kickers(5, {}, mask, 5);
}

Tables build() {
    Tables t;

    // Every class code: the non-flush five-card rank multisets and the five-rank flush masks.
    std::vector<std::uint32_t> codes;
    std::array<int, 13> counts{};
    for (int a = 0; a < 13; ++a) {
        for (int b = a; b < 13; ++b) {
            for (int c = b; c < 13; ++c) {
                for (int d = c; d < 13; ++d) {
                    for (int e = d; e < 13; ++e) {
                        counts.fill(0);
                        for (int r : {a, b, c, d, e}) {
                            ++counts[static_cast<size_t>(r)];
                        }
                        // a equal to e would mean five cards of one rank, which cannot be dealt.
                        if (a != e) {
                            codes.push_back(best_without_flush(counts));
                        }
                    }
                }
            }
        }
    }
    for (unsigned mask = 0; mask < 8192; ++mask) {
        if (std::popcount(mask) == 5) {
            codes.push_back(best_flush(mask));
        }
    }
    // Codes preserve order, so after sorting and removing duplicates a class number is a code's
    // position, rising with hand strength. Slot 0 holds the empty score's code, so no real hand
    // gets class 0.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    t.class_code.push_back(0);
    t.class_code.insert(t.class_code.end(), codes.begin(), codes.end());
    // Any code that best_without_flush or best_flush gives for six or seven cards is also the code
    // of the five cards it names, so lower_bound lands on that exact code.
    auto class_of = [&](std::uint32_t code) {
        return static_cast<HandClass>(
            std::lower_bound(t.class_code.begin(), t.class_code.end(), code) -
            t.class_code.begin());
    };

    for (int a = 0; a < 13; ++a) {
        for (int b = 0; b < 13; ++b) {
            // pair[a][b] numbers the unordered rank pair as min + max(max + 1) / 2, from 0 to 90,
            // and is symmetric. Example: ranks 3 and 5 give 3 + C(6, 2) = 18, and a pair of aces
            // (12, 12) gives 90.
            t.pair[static_cast<size_t>(a)][static_cast<size_t>(b)] = static_cast<std::uint8_t>(
                choose(std::min(a, b), 1) + choose(std::max(a, b) + 1, 2));
        }
    }
    for (unsigned mask = 0; mask < 8192; ++mask) {
        // Masks with fewer than five ranks get class 0, so taking the maximum with it leaves a
        // non-flush class unchanged.
        t.flush[mask] = std::popcount(mask) >= 5 ? class_of(best_flush(mask)) : 0;
    }

    // Each table entry is the class of the multiset board + pair. Many entries share a multiset,
    // so classes are computed once per multiset (numbered like the rows) and then copied.
    auto fill = [&](std::vector<HandClass>& table, int rows, int board_cards) {
        const int total = board_cards + 2;
        table.assign(static_cast<size_t>(rows) * PAIR_COUNT, 0);
        // memo has one slot per multiset of `total` ranks, which is C(13 + total - 1, total):
        // C(19, 7) for Hold'em's seven ranks.
        std::vector<HandClass> memo(static_cast<size_t>(choose(13 + total - 1, total)), 0);
        std::array<int, 5> board{};
        auto visit = [&](auto&& self, int position, int from) -> void {
            if (position == board_cards) {
                // The row is the board multiset's number in the shared numbering, the same sum
                // that board_index and triple_index compute.
                int row = 0;
                for (int i = 0; i < board_cards; ++i) {
                    row += choose(board[static_cast<size_t>(i)] + i, i + 1);
                }
                // Hole pairs are visited only with p at most q, since pair[p][q] is symmetric and
                // fills both orders.
                for (int p = 0; p < 13; ++p) {
                    // The board with p inserted, sorted: s[0..board_cards].
                    std::array<int, 6> six{};
                    int n = 0;
                    bool placed = false;
                    for (int i = 0; i < board_cards; ++i) {
                        if (!placed && p <= board[static_cast<size_t>(i)]) {
                            six[static_cast<size_t>(n++)] = p;
                            placed = true;
                        }
                        six[static_cast<size_t>(n++)] = board[static_cast<size_t>(i)];
                    }
                    if (!placed) {
                        six[static_cast<size_t>(n++)] = p;
                    }
                    // Inserting q at position k keeps the terms of the elements before it and
                    // shifts those after it up by one place: prefix and suffix sums give the
                    // multiset number of six + q in constant time.
                    std::array<int, 8> before{};
                    std::array<int, 8> after{};
                    for (int i = 0; i < n; ++i) {
                        before[static_cast<size_t>(i + 1)] =
                            before[static_cast<size_t>(i)] +
                            choose(six[static_cast<size_t>(i)] + i, i + 1);
                    }
                    for (int i = n - 1; i >= 0; --i) {
                        after[static_cast<size_t>(i)] =
                            after[static_cast<size_t>(i + 1)] +
                            choose(six[static_cast<size_t>(i)] + i + 1, i + 2);
                    }
                    // k counts the entries of six that are at most q, so q goes after equal ranks
                    // and the sorted order holds for the index terms.
                    int k = 0;
                    for (int q = p; q < 13; ++q) {
                        while (k < n && six[static_cast<size_t>(k)] <= q) {
                            ++k;
                        }
                        // Five of one rank cannot be dealt.
                        const int same = (k >= 4 && six[static_cast<size_t>(k - 4)] == q) ? 1 : 0;
                        // The entries before k are at most q and six is sorted, so six[k - 4]
                        // equal to q means four copies are already there; that pair's table entry
                        // stays 0.
                        if (same) {
                            continue;
                        }
                        const int index = before[static_cast<size_t>(k)] + choose(q + k, k + 1) +
                                          after[static_cast<size_t>(k)];
                        // 0 can mark an unknown entry because class_of never returns 0 for a real
                        // code.
                        if (memo[static_cast<size_t>(index)] == 0) { // not yet known
                            counts.fill(0);
                            for (int i = 0; i < n; ++i) {
                                ++counts[static_cast<size_t>(six[static_cast<size_t>(i)])];
                            }
                            ++counts[static_cast<size_t>(q)];
                            memo[static_cast<size_t>(index)] = class_of(best_without_flush(counts));
                        }
                        table[static_cast<size_t>(row) * PAIR_COUNT +
                              t.pair[static_cast<size_t>(p)][static_cast<size_t>(q)]] =
                            memo[static_cast<size_t>(index)];
                    }
                }
                return;
            }
            // Each rank starts from the previous one, so every non-decreasing board is visited
            // exactly once.
            for (int r = from; r < 13; ++r) {
                board[static_cast<size_t>(position)] = r;
                self(self, position + 1, r);
            }
        };
        visit(visit, 0, 0);
    };
    // Hold'em rows cover five board ranks, and the columns are the two hole ranks.
    fill(t.holdem, BOARD_COUNT, 5);

    // Growth of every multiset of 1 to 4 ranks by one rank, enumerated in index order.
    t.grow.assign(static_cast<size_t>(GROW_AT[4] + 1820 * 13), 0);
    // The block holds 1820 = C(16, 4) four-rank multisets after GROW_AT[4], with 13 growth entries
    // each; the recursion builds each multiset in non-decreasing order.
    auto grow_from = [&](auto&& self, std::array<int, 5>& ranks, int size, int from) -> void {
        if (size > 0 && size < 5) {
            int index = 0;
            for (int i = 0; i < size; ++i) {
                index += choose(ranks[static_cast<size_t>(i)] + i, i + 1);
            }
            for (int r = 0; r < 13; ++r) {
                std::array<int, 5> grown{};
                std::copy_n(ranks.begin(), size, grown.begin());
                grown[static_cast<size_t>(size)] = r;
                std::sort(grown.begin(), grown.begin() + size + 1);
                int next = 0;
                for (int i = 0; i <= size; ++i) {
                    next += choose(grown[static_cast<size_t>(i)] + i, i + 1);
                }
                // For sizes 1 to 3 the entry is the grown multiset's number times 13, its row
                // offset within the next size's block; for size 4 it is the plain number of the
                // five-rank multiset. Size 0 has no entries.
                t.grow[static_cast<size_t>(GROW_AT[static_cast<size_t>(size)] + 13 * index + r)] =
                    static_cast<std::uint16_t>(size + 1 < 5 ? 13 * next : next);
            }
        }
        if (size == 4) {
            return;
        }
        for (int r = from; r < 13; ++r) {
            ranks[static_cast<size_t>(size)] = r;
            self(self, ranks, size + 1, r);
        }
    };
    std::array<int, 5> ranks{};
    grow_from(grow_from, ranks, 0, 0);
    // Omaha rows cover three board ranks, matching rank_5's two hole cards plus three board cards.
    fill(t.omaha, TRIPLE_COUNT, 3);
    return t;
}

inline void sort2(int& a, int& b) {
    const int lo = std::min(a, b);
    b = std::max(a, b);
    a = lo;
}

} // namespace

const Tables& tables() {
    // Built on first use; a function-local static is initialised only once, even when several
    // threads call at the same time.
    static const Tables built = build();
    return built;
}

// Three compare-swaps sort the ranks, then a + C(b + 1, 2) + C(c + 2, 3) numbers the triple.
// Example: 2, 0, 1 sorts to 0 1 2, which gives 0 + 1 + 4 = 5, while 0 0 0 gives 0.
int triple_index(int a, int b, int c) {
    sort2(a, b);
    sort2(b, c);
    sort2(a, b);
    return choose(a, 1) + choose(b + 1, 2) + choose(c + 2, 3);
}

int board_index(int a, int b, int c, int d, int e) {
    // Sorting network for five values.
    sort2(a, b);
    sort2(d, e);
    sort2(c, e);
    sort2(c, d);
    sort2(b, e);
    sort2(a, d);
    sort2(a, c);
    sort2(b, d);
    sort2(b, c);
    return choose(a, 1) + choose(b + 1, 2) + choose(c + 2, 3) + choose(d + 3, 4) + choose(e + 4, 5);
}

HandClass rank_7(const Card* cards) {
    const Tables& t = tables();
    std::array<unsigned, 4> suit_mask{};
    for (int i = 0; i < 7; ++i) {
        // cards[0] and cards[1] are the hole cards and cards[2] to cards[6] the board; cards[i] /
        // 4 is the rank index from 0 to 12.
        suit_mask[static_cast<size_t>(card_suit_of(cards[i]))] |= 1u << (cards[i] / 4);
    }
    // The table entry is the best hand ignoring suits. Any suit with five or more ranks adds a
    // flush class, and since classes order like scores, the maximum of the two is the best hand.
    HandClass best =
        t.holdem[static_cast<size_t>(board_index_sorted(sorted_ranks_5(cards + 2))) * PAIR_COUNT +
                 t.pair[cards[0] / 4][cards[1] / 4]];
    for (unsigned mask : suit_mask) {
        best = std::max(best, t.flush[mask]);
    }
    return best;
}

HandClass rank_5(const Card* cards) {
    const Tables& t = tables();
    // The column is the first two cards' rank pair and the row is the remaining three cards'
    // triple.
    HandClass best =
        t.omaha[static_cast<size_t>(triple_index(cards[2] / 4, cards[3] / 4, cards[4] / 4)) *
                    PAIR_COUNT +
                t.pair[cards[0] / 4][cards[1] / 4]];
    const int suit = card_suit_of(cards[0]);
    unsigned mask = 0;
    bool flush = true;
    for (int i = 0; i < 5; ++i) {
        flush = flush && card_suit_of(cards[i]) == suit;
        mask |= 1u << (cards[i] / 4);
    }
    // Only five cards of one suit make a flush; their five ranks are then distinct, so mask has
    // exactly five bits.
    return flush ? std::max(best, t.flush[mask]) : best;
}

HandClass rank_omaha(const Card* hole, const Card* board) {
    // Class 0 lies below every dealt hand, so the first of the 60 candidates always replaces it.
    HandClass best = 0;
    std::array<Card, 5> hand{};
    for (int h1 = 0; h1 < 4; ++h1) {
        for (int h2 = h1 + 1; h2 < 4; ++h2) {
            for (int b1 = 0; b1 < 5; ++b1) {
                for (int b2 = b1 + 1; b2 < 5; ++b2) {
                    for (int b3 = b2 + 1; b3 < 5; ++b3) {
                        hand = {hole[h1], hole[h2], board[b1], board[b2], board[b3]};
                        best = std::max(best, rank_5(hand.data()));
                    }
                }
            }
        }
    }
    return best;
}

HandScore score_of(HandClass hand_class) {
    // at throws std::out_of_range for a class beyond the table.
    const std::uint32_t code = tables().class_code.at(hand_class);
    HandScore score;
    if (code == 0) {
        return score;
    }
    score.category = static_cast<int>(code >> 20);
    // Rank values run from 2 to 14 and tuples are packed from the left, so the only zero fields
    // are the unused tail, and skipping them restores the tuple size. Example: 0x1DECB0 gives
    // category 1 and ranks 13, 14, 12, 11.
    for (int i = 0; i < 5; ++i) {
        const auto v = static_cast<std::int8_t>((code >> (16 - 4 * i)) & 0xF);
        if (v != 0) {
            score.ranks[score.size++] = v;
        }
    }
    return score;
}

} // namespace feltwise::engine::fast
