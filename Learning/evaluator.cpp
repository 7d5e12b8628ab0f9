/*
 * Ranks poker hands by classifying each five-card hand afresh into a HandScore, and picks the best
 * of several candidate hands by trying them all. The string forms turn card strings into deck
 * indices and call the index forms. evaluate_7_cards and evaluate_omaha_cards build every allowed
 * five-card candidate, pass each to evaluate_5_cards, and keep the greatest score under
 * HandScore's defaulted ordering. HandScore::make builds the tie-break tuple, and code packs a
 * score into one integer.
 */
#include "evaluator.hpp"

#include <algorithm>

namespace feltwise::engine {

// Each rank value from 2 to 14 fits in four bits, so tuple entry i goes to bit 16 - 4i and the
// category sits above all of them. Example: a pair of kings with ace, queen and jack kickers is
// make(1, {13, 14, 12, 11}), which codes as 0x1DECB0.
std::uint32_t HandScore::code() const {
    if (category < 0) {
        return 0;
    }
    std::uint32_t value = static_cast<std::uint32_t>(category) << 20;
    for (int i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(ranks[static_cast<size_t>(i)]) << (16 - 4 * i);
    }
    return value;
}

// Appends the tuple in the order given, so callers pass the most significant rank first; a tuple
// holds at most five ranks.
HandScore HandScore::make(int category, std::initializer_list<int> tuple) {
    HandScore score;
    score.category = category;
    for (int rank : tuple) {
        score.ranks[score.size++] = static_cast<std::int8_t>(rank);
    }
    return score;
}

// After sorting high to low and dropping duplicates, a window of five whose ends differ by four is
// five consecutive ranks. An ace is also appended as 1 so the wheel can be found. Windows are
// tried from the top, so the first hit is the highest straight. Example: {14, 5, 4, 3, 2} becomes
// 14 5 4 3 2 1; the window at 14 fails (14 - 2) and the one at 5 gives 5.
std::optional<int> straight_high(const std::vector<int>& ranks) {
    std::vector<int> distinct = ranks;
    std::sort(distinct.begin(), distinct.end(), std::greater<>());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (!distinct.empty() && distinct.front() == 14) {
        distinct.push_back(1);
    }
    for (size_t i = 0; i + 4 < distinct.size(); ++i) {
        if (distinct[i] - distinct[i + 4] == 4) {
            return distinct[i];
        }
    }
    return std::nullopt;
}

namespace {

// Straight test on five ranks sorted highest first; mirrors straight_high for that case without
// allocating.
int straight_high_5(const std::array<int, 5>& sorted) {
    // Any equal pair of neighbours means a repeated rank and so no straight. 0 stands for no
    // straight, since no straight has high card 0.
    for (int i = 0; i < 4; ++i) {
        if (sorted[static_cast<size_t>(i)] == sorted[static_cast<size_t>(i + 1)]) {
            return 0;
        }
    }
    if (sorted[0] - sorted[4] == 4) {
        return sorted[0];
    }
    // With distinct ranks, an ace first, a 5 second and a 2 last can only be A 5 4 3 2, the wheel,
    // whose high card is 5.
    if (sorted[0] == 14 && sorted[1] == 5 && sorted[4] == 2) {
        return 5;
    }
    return 0;
}

} // namespace

HandScore evaluate_5_cards(const Card* cards) {
    std::array<int, 5> ranks{};
    bool flush = true;
    for (int i = 0; i < 5; ++i) {
        ranks[static_cast<size_t>(i)] = card_rank_of(cards[i]);
        flush = flush && card_suit_of(cards[i]) == card_suit_of(cards[0]);
    }
    std::sort(ranks.begin(), ranks.end(), std::greater<>());
    const int straight = straight_high_5(ranks);

    // Rank groups by size descending, then by rank descending.
    struct Group {
        int size;
        int rank;
    };
    std::array<Group, 5> groups{};
    int group_count = 0;
    // The ranks are sorted, so equal ranks form adjacent runs and the groups come out rank
    // descending; the stable sort by size then keeps that order among groups of equal size.
    // Example: K 9 9 5 5 gives (1,13) (2,9) (2,5), which sorts to (2,9) (2,5) (1,13) and scores as
    // two pair {9, 5, 13}.
    for (int i = 0; i < 5;) {
        int j = i;
        while (j < 5 && ranks[static_cast<size_t>(j)] == ranks[static_cast<size_t>(i)]) {
            ++j;
        }
        groups[static_cast<size_t>(group_count++)] = {j - i, ranks[static_cast<size_t>(i)]};
        i = j;
    }
    std::stable_sort(groups.begin(), groups.begin() + group_count,
                     [](const Group& a, const Group& b) { return a.size > b.size; });
    const auto& g = groups;

    // The tests run from the highest category down, so a straight flush is caught before the
    // separate flush and straight tests. Five cards of one suit have distinct ranks, so a flush
    // never shares a hand with quads or a full house.
    if (flush && straight) {
        return HandScore::make(8, {straight});
    }
    if (g[0].size == 4) {
        return HandScore::make(7, {g[0].rank, g[1].rank});
    }
    if (g[0].size == 3 && g[1].size == 2) {
        return HandScore::make(6, {g[0].rank, g[1].rank});
    }
    if (flush) {
        return HandScore::make(5, {ranks[0], ranks[1], ranks[2], ranks[3], ranks[4]});
    }
    if (straight) {
        return HandScore::make(4, {straight});
    }
    if (g[0].size == 3) {
        return HandScore::make(3, {g[0].rank, g[1].rank, g[2].rank});
    }
    if (g[0].size == 2 && g[1].size == 2) {
        return HandScore::make(2, {g[0].rank, g[1].rank, g[2].rank});
    }
    if (g[0].size == 2) {
        return HandScore::make(1, {g[0].rank, g[1].rank, g[2].rank, g[3].rank});
    }
    return HandScore::make(0, {ranks[0], ranks[1], ranks[2], ranks[3], ranks[4]});
}

HandScore evaluate_7_cards(const Card* cards) {
    // best starts as the empty score, which lies below every hand, so the first of the 21
    // five-card subsets always replaces it.
    HandScore best;
    std::array<Card, 5> hand{};
    for (int a = 0; a < 7; ++a) {
        for (int b = a + 1; b < 7; ++b) {
            for (int c = b + 1; c < 7; ++c) {
                for (int d = c + 1; d < 7; ++d) {
                    for (int e = d + 1; e < 7; ++e) {
                        hand = {cards[a], cards[b], cards[c], cards[d], cards[e]};
                        const HandScore score = evaluate_5_cards(hand.data());
                        if (score > best) {
                            best = score;
                        }
                    }
                }
            }
        }
    }
    return best;
}

HandScore evaluate_omaha_cards(const Card* hole, const Card* board) {
    // An Omaha hand uses exactly two of the four hole cards and three of the five board cards,
    // giving 6 times 10 candidate hands.
    HandScore best;
    std::array<Card, 5> hand{};
    for (int h1 = 0; h1 < 4; ++h1) {
        for (int h2 = h1 + 1; h2 < 4; ++h2) {
            for (int b1 = 0; b1 < 5; ++b1) {
                for (int b2 = b1 + 1; b2 < 5; ++b2) {
                    for (int b3 = b2 + 1; b3 < 5; ++b3) {
                        hand = {hole[h1], hole[h2], board[b1], board[b2], board[b3]};
                        const HandScore score = evaluate_5_cards(hand.data());
                        if (score > best) {
                            best = score;
                        }
                    }
                }
            }
        }
    }
    return best;
}

namespace {

// Reads only the first N strings of the span.
template <size_t N> std::array<Card, N> to_indices(std::span<const std::string> cards) {
    std::array<Card, N> out{};
    for (size_t i = 0; i < N; ++i) {
        // Callers pass valid card strings; anything else is outside the interface.
        out[i] = card_index(cards[i]).value_or(0);
    }
    return out;
}

} // namespace

HandScore evaluate_5(std::span<const std::string> cards) {
    return evaluate_5_cards(to_indices<5>(cards).data());
}

HandScore evaluate_7(std::span<const std::string> cards) {
    return evaluate_7_cards(to_indices<7>(cards).data());
}

HandScore evaluate_omaha(std::span<const std::string> hole, std::span<const std::string> board) {
    const auto h = to_indices<4>(hole);
    const auto b = to_indices<5>(board);
    return evaluate_omaha_cards(h.data(), b.data());
}

} // namespace feltwise::engine
