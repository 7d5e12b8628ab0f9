// The best hand's category among the cards a player sees, by name: every category, each with
// five, six and seven cards, and the hands where a lesser category hides a better one.
#include "Learning/hand_category.hpp"

#include "Learning/cards.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feltwise::engine {
namespace {

TEST(HandCategory, BestFiveOfTheCardsSeenByName) {
    const struct {
        const char* cards;
        const char* name;
    } cases[] = {
        {"As Kd 9c 7h 2s", "High Card"},
        {"As Kd 9c 7h 2s 3d", "High Card"},
        {"As Ad 9c 7h 2s", "One Pair"},
        {"As Kd 9c 7h 2s 3d Kc", "One Pair"},
        {"As Ad 9c 9h 2s 2d", "Two Pair"},
        {"As Ad 9c 9h 2s 2d Kc", "Two Pair"},
        {"7s 7d 7c Ah 2s", "Three of a Kind"},
        {"Ah 2s 3d 4c 5h", "Straight"},
        {"9h Ts Jd Qc Kh Ad", "Straight"},
        {"9h Ts Jd Qc 2h 3d Kh", "Straight"},
        {"2h 7h 9h Jh Kh", "Flush"},
        {"2h 7h 9h Jh Kh Qs Ts", "Flush"},
        {"7s 7d 7c 2h 2s", "Full House"},
        {"7s 7d 7c 2h 2s 2d", "Full House"},
        {"7s 7d 7c 2h 2s 2d As", "Full House"},
        {"7s 7d 7c 7h Ks", "Four of a Kind"},
        {"7s 7d 7c 7h Ks Kd Kc", "Four of a Kind"},
        {"As 2s 3s 4s 5s", "Straight Flush"},
        {"Ts Js Qs Ks As Ad 9s", "Straight Flush"},
        {"2h 3h 4h 5h Kh Ks 6h", "Straight Flush"},
        // A straight among seven cards that also hold a flush of other ranks.
        {"5h 6d 7h 8h 9c Kh 2h", "Flush"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> cards = parse_cards(c.cards);
        EXPECT_EQ(best_category_name(cards), c.name) << c.cards;
    }
}

TEST(HandCategory, TheNamesFollowTheCategoryOrder) {
    ASSERT_EQ(CATEGORY_NAMES.size(), 9u);
    EXPECT_EQ(CATEGORY_NAMES[0], "High Card");
    EXPECT_EQ(
        CATEGORY_NAMES[evaluate_5(std::vector<std::string>{"As", "Ks", "Qs", "Js", "Ts"}).category],
        "Straight Flush");
    EXPECT_EQ(
        CATEGORY_NAMES[evaluate_5(std::vector<std::string>{"As", "Ad", "Ac", "Kh", "Ks"}).category],
        "Full House");
}

TEST(HandCategory, FewerThanFiveOrMoreThanSevenCardsAreRefused) {
    for (const char* text : {"As Kd 9c 7h", "As Kd 9c 7h 2s 3d 4c 5h"}) {
        const std::vector<std::string> cards = parse_cards(text);
        EXPECT_THROW(best_five_of(cards), InputError) << text;
    }
}

} // namespace
} // namespace feltwise::engine
