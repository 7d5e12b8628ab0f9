// The hand-field readers every front end shares: real numbers, street, variant, hero action,
// and the checks of a hand's cards and players.
#include "Learning/hand_fields.hpp"
#include "platform/errors.hpp"
#include "tests/support/comma_locale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::engine {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// NaN never compares equal to itself, so the check loop looks for this marker and tests with
// std::isnan instead.
constexpr double NAN_MARK = -12345.0; // stands for "a NaN" in the table below

// The one grammar of typed-in reals: a point (never a comma), signs, exponents, blanks around;
// the spelled-out infinities and NaN; out-of-range values as what they are; no hexadecimal.
void expect_real_grammar() {
    const struct {
        const char* text;
        // An empty value means the text must be refused.
        std::optional<double> value;
    } cases[] = {
        {"1.5", 1.5},
        {" 2 ", 2.0},
        {"\t-3\n", -3.0},
        {"1e3", 1000.0},
        {"2.5E-1", 0.25},
        {"+4", 4.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"-0", -0.0},
        {"007", 7.0},
        {"inf", INF},
        {"+Infinity", INF},
        {"-INF", -INF},
        {"nan", NAN_MARK},
        {"-NaN", NAN_MARK},
        {"1e400", INF},
        {"-1e400", -INF},
        {"123456e400", INF},
        {"0.0001e-320", 0.0},
        {"1e-400", 0.0},
        {"-1e-99999999999999999999", -0.0},
        {"1e99999999999999999999", INF},
        {"5e-324", 5e-324},
        {"1,5", std::nullopt},
        {"1.000,5", std::nullopt},
        {"0x10", std::nullopt},
        {"0X1p3", std::nullopt},
        {"nan(x1)", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1e", std::nullopt},
        {"1.5x", std::nullopt},
        {"5 5", std::nullopt},
        {"$1.50", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> got = parse_real_field(c.text);
        // Acceptance must match before any value is compared, and ASSERT leaves the helper at the
        // first mismatch.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << "'" << c.text << "'";
        if (!got) {
            continue;
        }
        if (*c.value == NAN_MARK) {
            EXPECT_TRUE(std::isnan(*got)) << c.text;
        } else {
            EXPECT_EQ(*got, *c.value) << c.text;
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked separately; "-0" and
            // the huge negative exponent must both give negative zero.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.text;
        }
    }
}

TEST(RealField, OneGrammarForEveryTypedInReal) {
    // The grammar lives in a helper so the locale test below can run the same table again.
    expect_real_grammar();
}

// Under a decimal-comma LC_NUMERIC (a desktop user's locale) the readers still take "1.5" and
// refuse "1,5", where strtod would stop at the point.
TEST(RealField, TheLocaleDoesNotChangeTheGrammar) {
    const testing::CommaLocale comma;
    // The locale test is skipped, not failed, when comma.active() is false, and the reason is
    // reported.
    if (!comma.active()) {
        GTEST_SKIP() << comma.reason();
    }
    char* end = nullptr;
    const char* text = "1.5";
    std::strtod(text, &end);
    // This first shows that the comma locale really is in effect, since strtod stops after "1";
    // only then is the readers' grammar checked.
    ASSERT_EQ(end, text + 1) << "the locale's strtod should stop at the point";

    expect_real_grammar();
    // read_amount follows the same grammar under the comma locale, blanks included; its second
    // argument names the field.
    EXPECT_EQ(read_amount("1.5", "pot"), 1.5);
    EXPECT_EQ(read_amount(" 0.25 ", "hero_stack"), 0.25);
}

TEST(HandFields, StreetAndVariantTakeAnyCaseAndRefuseTheRest) {
    const struct {
        // The values are JSON, so numbers, null and arrays can be checked as well as strings; an
        // empty expectation means that reader refuses the value.
        ordered_json value;
        std::optional<std::string> street;
        std::optional<std::string> variant;
        std::optional<std::string> action;
    } cases[] = {
        {"FLOP", "flop", std::nullopt, std::nullopt},
        {"Preflop", "preflop", std::nullopt, std::nullopt},
        {"river", "river", std::nullopt, std::nullopt},
        {"Omaha", std::nullopt, "omaha", std::nullopt},
        {"TEXAS_HOLDEM", std::nullopt, "texas_holdem", std::nullopt},
        {"Call", std::nullopt, std::nullopt, "call"},
        {"RAISE", std::nullopt, std::nullopt, "raise"},
        {"bet", std::nullopt, std::nullopt, std::nullopt},
        {" flop", std::nullopt, std::nullopt, std::nullopt},
        {"flop|turn", std::nullopt, std::nullopt, std::nullopt},
        {3, std::nullopt, std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt, std::nullopt},
        {ordered_json::array({"flop"}), std::nullopt, std::nullopt, std::nullopt},
    };
    // Turning a refusal into message plus code lets one string comparison check both, and
    // "accepted" marks a value that was wrongly taken.
    const auto refusal = [](auto&& read, const ordered_json& value) -> std::string {
        try {
            read(value);
        } catch (const Error& e) {
            return std::string(e.what()) + " " + e.code();
        }
        return "accepted";
    };
    for (const auto& c : cases) {
        if (c.street) {
            EXPECT_EQ(read_street(c.value), *c.street) << c.value.dump();
        } else {
            // Case is folded but blanks are not trimmed and nothing else is taken: " flop",
            // "flop|turn", 3, null and ["flop"] are all refused with the same message and code.
            EXPECT_EQ(refusal(read_street, c.value),
                      "Invalid street. Allowed: preflop/flop/turn/river. INVALID_STREET")
                << c.value.dump();
        }
        if (c.variant) {
            EXPECT_EQ(read_variant(c.value), *c.variant) << c.value.dump();
        } else {
            EXPECT_EQ(refusal(read_variant, c.value),
                      "Invalid variant. Allowed: texas_holdem/omaha. INVALID_VARIANT")
                << c.value.dump();
        }
        // known_hero_action returns an empty value instead of throwing, and "bet" is not one of
        // its actions.
        EXPECT_EQ(known_hero_action(c.value), c.action) << c.value.dump();
    }
}

// The checks run in one order for every front end, each refusal with its code.
TEST(HandFields, HandChecksRunInOrderWithTheirCodes) {
    using Cards = std::vector<std::string>;
    const struct {
        const char* variant;
        const char* street;
        std::int64_t players;
        Cards hero, board;
        // An empty message means check_hand must accept the hand, so the code field is then
        // unused.
        const char* message; // nullptr: accepted
        const char* code;
    } cases[] = {
        {"texas_holdem", "flop", 6, {"As", "Kd"}, {"Qs", "Jh", "2c"}, nullptr, ""},
        {"omaha", "preflop", 10, {"As", "Kd", "Qh", "Jh"}, {}, nullptr, ""},
        {"texas_holdem", "preflop", 2, {"As", "Kd"}, {}, nullptr, ""},
        // Hero count first, even with a wrong board, players and a duplicate.
        {"texas_holdem",
         "flop",
         11,
         {"As", "Kd", "Qd"},
         {"As"},
         "Texas Hold'em requires exactly 2 hero cards.",
         "INVALID_HERO_CARDS_COUNT"},
        {"omaha",
         "flop",
         6,
         {"As", "Kd"},
         {"Qs", "Jh", "2c"},
         "Omaha requires exactly 4 hero cards.",
         "INVALID_HERO_CARDS_COUNT"},
        // Then the board against the street, before players and duplicates.
        {"texas_holdem",
         "turn",
         1,
         {"As", "Kd"},
         {"As", "Jh", "2c"},
         "Street 'turn' expects 4 board cards, got 3.",
         "INVALID_BOARD_COUNT"},
        // Then the players, before a duplicate.
        {"texas_holdem",
         "flop",
         1,
         {"As", "Kd"},
         {"As", "Jh", "2c"},
         "Players must be between 2 and 10.",
         "INVALID_PLAYERS"},
        {"texas_holdem",
         "preflop",
         11,
         {"As", "Kd"},
         {},
         "Players must be between 2 and 10.",
         "INVALID_PLAYERS"},
        {"texas_holdem",
         "flop",
         2,
         {"As", "Kd"},
         {"Qs", "Kd", "2c"},
         "Duplicate card between hero and board: Kd.",
         "DUPLICATE_CARDS"},
    };
    // The cases are ordered so that each one breaks every later check as well; its message shows
    // which check runs first: hero count, then board against street, then players from 2 to 10,
    // then duplicates.
    for (const auto& c : cases) {
        const std::string label = std::string(c.variant) + " " + c.street;
        try {
            check_hand(c.variant, c.street, c.players, c.hero, c.board);
            // Reaching this line means no error was thrown, which is right only for cases marked
            // as accepted.
            EXPECT_EQ(c.message, nullptr) << label << " accepted";
        } catch (const Error& e) {
            // A throw on an accepted case ends the test and shows the unexpected message.
            ASSERT_NE(c.message, nullptr) << label << ": " << e.what();
            EXPECT_STREQ(e.what(), c.message) << label;
            EXPECT_EQ(e.code(), c.code) << label;
        }
    }
}

} // namespace
} // namespace feltwise::engine
