#pragma once
// Card notation, the deck and the vocabularies of a hand description.
//
// A card string is a rank character from RANKS (upper case) followed by a suit character from
// SUITS (lower case): "As", "Td", "2c". Inside the engine a card is also a small integer, its
// index in full_deck() order (rank-major: 2c 2d 2h 2s 3c ... As), so that rank = index / 4 + 2
// and suit = index % 4.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace feltwise::engine {

inline constexpr std::string_view RANKS = "23456789TJQKA";
inline constexpr std::string_view SUITS = "cdhs";

// Rank character to value: "2" is 2 ... "T" 10, "J" 11, "Q" 12, "K" 13, "A" 14; 0 for any other
// character.
constexpr int RANK_VALUE(char rank) {
    const auto pos = RANKS.find(rank);
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 2;
}

// Street names with the number of board cards each requires, in the order the command lines
// offer them.
inline constexpr std::array<std::pair<std::string_view, int>, 4> VALID_STREETS{{
    {"preflop", 0},
    {"flop", 3},
    {"turn", 4},
    {"river", 5},
}};
inline constexpr std::array<std::string_view, 4> VALID_HERO_ACTIONS{"call", "fold", "check",
                                                                    "raise"};
inline constexpr std::array<std::string_view, 6> VALID_POSITIONS{"BTN", "SB", "BB",
                                                                 "UTG", "MP", "CO"};
inline constexpr std::array<std::string_view, 2> VALID_VARIANTS{"texas_holdem", "omaha"};

// Board cards a street requires, or no value for a name that is not a street.
std::optional<int> street_board_count(std::string_view street);
bool is_valid_hero_action(std::string_view action);
bool is_valid_position(std::string_view position);
bool is_valid_variant(std::string_view variant);

// Hole cards per player: 4 for "omaha", 2 otherwise.
int hole_cards_for(std::string_view variant);

using Card = std::uint8_t;
inline constexpr int DECK_SIZE = 52;

// Index of a card string in deck order, or no value when it is not a card string.
std::optional<Card> card_index(std::string_view card);
// Card string of a deck index (0 to 51).
std::string card_name(Card card);
constexpr int card_rank_of(Card card) {
    return card / 4 + 2;
}
constexpr int card_suit_of(Card card) {
    return card % 4;
}

// The 52 card strings in deck order.
std::vector<std::string> full_deck();

// RANK_VALUE of the card string's first character.
int card_rank(std::string_view card);

// Parses a card list written by a user or a screenshot reader into card strings, in the order
// written. Grammar: cards are separated by any mix of whitespace and commas; a card is a rank
// character (any case) and a suit character (any case), or "10" and a suit for the ten.
// Throws InputError with "Invalid card format: {piece}", "Invalid card: {piece}" (all pieces are
// checked before any duplicate test) or "Duplicate cards in input.".
std::vector<std::string> parse_cards(std::string_view text);

// A card list written as text: card strings joined by single spaces.
std::string join_cards(const std::vector<std::string>& cards);

} // namespace feltwise::engine
