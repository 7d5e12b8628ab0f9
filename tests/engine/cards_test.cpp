/*
 * Checks that parse_cards turns the notations users type (any letter case, "10" for ten, pieces
 * split by spaces, commas, tabs or newlines, with blank pieces dropped) into canonical
 * two-character cards in input order, and an empty or separator-only input into no cards. It also
 * checks that bad input throws InputError with the exact message, with every piece checked for
 * format and card before duplicates are looked for. Last, it checks that full_deck lists the cards
 * rank by rank, so that card_index returns the position and card_rank returns position / 4 + 2.
 */
#include "Learning/cards.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

namespace feltwise::engine {
namespace {

using Cards = std::vector<std::string>;

TEST(ParseCards, AcceptsTheNotationsUsersType) {
    const std::pair<const char*, Cards> cases[] = {
        {"As Kd", {"As", "Kd"}},
        {"as,kD", {"As", "Kd"}},
        {"As, Kd", {"As", "Kd"}},
        {"10s 10h", {"Ts", "Th"}},
        {"10H", {"Th"}},
        {"tc\t2D\n3h,,4s", {"Tc", "2d", "3h", "4s"}},
        {"Kd As", {"Kd", "As"}},
        {"", {}},
        {"   ", {}},
        {" , ", {}},
    };
    for (const auto& [text, cards] : cases) {
        // Streaming the input text into the failure names the case that broke.
        EXPECT_EQ(parse_cards(text), cards) << text;
    }
}

TEST(ParseCards, RefusesBadPiecesWithTheirExactText) {
    const std::pair<const char*, const char*> cases[] = {
        {"AsKd", "Invalid card format: AsKd"},
        {"A", "Invalid card format: A"},
        {"1s", "Invalid card: 1s"},
        {"Ax", "Invalid card: Ax"},
        {"10", "Invalid card: 10"},
        {"10x", "Invalid card: 10x"},
        {"As as", "Duplicate cards in input: As."},
        {"10s Ts", "Duplicate cards in input: Ts."},
        {"2c Kd 7h kD", "Duplicate cards in input: Kd."},
        // Every piece is validated before the duplicate test.
        {"As As Xx", "Invalid card: Xx"},
        {"Qs Jh 2c 1000", "Invalid card format: 1000"},
        // Characters, not bytes, decide the length.
        {"A\xC3\xA9", "Invalid card: A\xC3\xA9"},
        {"\xE2\x99\xA0"
         "A",
         "Invalid card: \xE2\x99\xA0"
         "A"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parse_cards(text);
            // Reached only when parse_cards returned normally; a thrown exception that is not an
            // InputError escapes the try and fails the test instead.
            ADD_FAILURE() << "no error for " << text;
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(Deck, RankMajorOrderAndRanks) {
    const auto deck = full_deck();
    ASSERT_EQ(deck.size(), 52U);
    EXPECT_EQ(deck[0], "2c");
    EXPECT_EQ(deck[1], "2d");
    EXPECT_EQ(deck[4], "3c");
    EXPECT_EQ(deck[50], "Ah");
    EXPECT_EQ(deck[51], "As");
    for (size_t i = 0; i < deck.size(); ++i) {
        // For example, deck[4] is "3c", so its index is 4 and its rank is 4 / 4 + 2 = 3; deck[51]
        // is "As", so its rank is 51 / 4 + 2 = 14.
        EXPECT_EQ(card_index(deck[i]), static_cast<Card>(i));
        EXPECT_EQ(card_rank(deck[i]), static_cast<int>(i / 4) + 2);
    }
    EXPECT_EQ(RANK_VALUE('T'), 10);
    EXPECT_EQ(RANK_VALUE('A'), 14);
    EXPECT_EQ(street_board_count("turn"), 4);
    // The lookup is case-sensitive: lower-case "turn" is found, but upper-case "FLOP" is not.
    EXPECT_EQ(street_board_count("FLOP"), std::nullopt);
}

} // namespace
} // namespace feltwise::engine
