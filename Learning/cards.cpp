/*
 * Converts between card strings and deck indices, checks hand-description words against fixed
 * tables, and turns free-form card lists into normalized card strings. Each lookup is a linear
 * search of a short constant table. parse_cards works in three passes: it splits the text into
 * pieces, then validates and normalizes every piece, and only then looks for duplicates, so a
 * malformed piece is reported before any repeated card.
 */
#include "cards.hpp"

#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <set>

namespace feltwise::engine {

std::optional<int> street_board_count(std::string_view street) {
    for (const auto& [name, count] : VALID_STREETS) {
        if (name == street) {
            return count;
        }
    }
    return std::nullopt;
}

bool is_valid_hero_action(std::string_view action) {
    return std::find(VALID_HERO_ACTIONS.begin(), VALID_HERO_ACTIONS.end(), action) !=
           VALID_HERO_ACTIONS.end();
}

bool is_valid_position(std::string_view position) {
    return std::find(VALID_POSITIONS.begin(), VALID_POSITIONS.end(), position) !=
           VALID_POSITIONS.end();
}

bool is_valid_variant(std::string_view variant) {
    return std::find(VALID_VARIANTS.begin(), VALID_VARIANTS.end(), variant) != VALID_VARIANTS.end();
}

// Any text other than "omaha", even one that is_valid_variant rejects, yields 2.
int hole_cards_for(std::string_view variant) {
    return variant == "omaha" ? 4 : 2;
}

std::optional<Card> card_index(std::string_view card) {
    if (card.size() != 2) {
        return std::nullopt;
    }
    const auto rank = RANKS.find(card[0]);
    const auto suit = SUITS.find(card[1]);
    if (rank == std::string_view::npos || suit == std::string_view::npos) {
        return std::nullopt;
    }
    // Rank-major index: "As" has rank position 12 and suit position 3, giving 12 * 4 + 3 = 51,
    // while "2c" gives 0. A lower-case rank or an upper-case suit is not found and gives no value.
    return static_cast<Card>(rank * 4 + suit);
}

std::string card_name(Card card) {
    // Inverts card_index: 51 / 4 = 12 picks 'A' and 51 % 4 = 3 picks 's'.
    return {RANKS[static_cast<size_t>(card / 4)], SUITS[static_cast<size_t>(card % 4)]};
}

std::vector<std::string> full_deck() {
    std::vector<std::string> deck;
    deck.reserve(DECK_SIZE);
    for (int i = 0; i < DECK_SIZE; ++i) {
        deck.push_back(card_name(static_cast<Card>(i)));
    }
    return deck;
}

int card_rank(std::string_view card) {
    // An empty string gives 0, the same as an unknown rank character.
    return card.empty() ? 0 : RANK_VALUE(card[0]);
}

namespace {

// Splits UTF-8 text into its characters (code points), so that a piece's length counts what a
// user sees rather than bytes.
std::vector<std::string_view> utf8_chars(std::string_view text) {
    std::vector<std::string_view> chars;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        // Length comes from the lead byte only: a stray continuation byte counts as a one-byte
        // character, and a sequence cut off at the end is clipped to the bytes left.
        if (lead >= 0xF0) {
            len = 4;
        } else if (lead >= 0xE0) {
            len = 3;
        } else if (lead >= 0xC0) {
            len = 2;
        }
        len = std::min(len, text.size() - i);
        chars.push_back(text.substr(i, len));
        i += len;
    }
    return chars;
}

} // namespace

std::vector<std::string> parse_cards(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        // Runs of separators, and separators at either end, produce no empty pieces.
        if (c == ',' || is_ascii_space(c)) {
            if (!current.empty()) {
                pieces.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        pieces.push_back(std::move(current));
    }

    // Validate every piece before converting any of them.
    std::vector<std::string> cards;
    cards.reserve(pieces.size());
    for (const auto& piece : pieces) {
        const auto chars = utf8_chars(piece);
        std::string_view rank_part;
        std::string_view suit_part;
        char rank = 0;
        // "10h" splits into "1", "0", "h" and becomes rank 'T'. A bare "10" has two characters,
        // and its rank '1' then fails the check below.
        if (chars.size() == 3 && chars[0] == "1" && chars[1] == "0") {
            rank = 'T';
            suit_part = chars[2];
        } else if (chars.size() == 2) {
            rank_part = chars[0];
            suit_part = chars[1];
            // A multi-byte rank character leaves rank at 0, which is reported as an invalid card
            // rather than a format error.
            rank = rank_part.size() == 1 ? ascii_upper(rank_part[0]) : 0;
        } else {
            throw InputError("Invalid card format: " + piece, "INVALID_CARD_FORMAT");
        }
        const char suit = suit_part.size() == 1 ? ascii_lower(suit_part[0]) : 0;
        if (rank == 0 || suit == 0 || RANKS.find(rank) == std::string_view::npos ||
            SUITS.find(suit) == std::string_view::npos) {
            throw InputError("Invalid card: " + piece, "INVALID_CARD");
        }
        // Normalized to an upper-case rank and a lower-case suit, so "aS" becomes "As".
        cards.push_back(std::string{rank, suit});
    }

    // Duplicates are compared after normalization, so "as, AS" becomes "As" twice and is refused.
    std::set<std::string> seen;
    for (const auto& card : cards) {
        if (!seen.insert(card).second) {
            throw InputError("Duplicate cards in input: " + card + ".", "DUPLICATE_CARDS");
        }
    }
    return cards;
}

std::string join_cards(const std::vector<std::string>& cards) {
    std::string out;
    for (const auto& card : cards) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += card;
    }
    return out;
}

} // namespace feltwise::engine
