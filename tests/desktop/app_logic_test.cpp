/*
 * Pins the desktop helpers' output case by case: elapsed-time formatting, the equity colour bands,
 * the debug and key hints appended to messages, the iterations field's parsing and default, the
 * idle status, the result record's member order and the precision text under the equity.
 */
#include "desktop/app_logic.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/calculation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace feltwise::desktop {
namespace {

TEST(ElapsedText, MillisecondsThenTenthsOfSeconds) {
    // 1250 gives 1.2 while 1350 gives 1.4 and 2349 gives 2.3; these cases fix the rounding of the
    // tenth, and 1000 is the first value shown in seconds.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "0ms"},     {850, "850ms"}, {999, "999ms"},   {1000, "1.0s"},
        {1250, "1.2s"}, {1350, "1.4s"}, {12345, "12.3s"}, {2349, "2.3s"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(format_elapsed(ms), text) << ms;
    }
}

TEST(EquityColour, Bands) {
    // Each band includes its lower bound: exactly 50 is green and exactly 25 is yellow.
    EXPECT_STREQ(equity_colour(50.0), palette::GREEN);
    EXPECT_STREQ(equity_colour(49.99), palette::YELLOW);
    EXPECT_STREQ(equity_colour(25.0), palette::YELLOW);
    EXPECT_STREQ(equity_colour(24.99), palette::RED);
    EXPECT_STREQ(equity_colour(0.0), palette::RED);
}

TEST(DebugNote, OnlyForTheLocalModelAndOnlyWhereImagesWereWritten) {
    const std::string folder = "/tmp/feltwise-debug-Ab12Cd";
    const std::string note = "\n\nDebug images saved to: " + folder;
    struct Case {
        const char* model;
        const char* message;
        std::optional<std::string> written;
        bool noted;
    };
    // The note is added only for the local model, only when a folder was written, and only for
    // detection messages. The three noted messages differ in letter case, so any change to the
    // matching has to keep all three noted.
    const std::vector<Case> cases = {
        {"local", "Could not detect: hero.", folder, true},
        {"local", "No HERO cards", folder, true},
        {"local", "Table not DETECTED", folder, true},
        {"local", "Players must be between 2 and 10.", folder, false},
        {"gpt-4o", "Could not detect: hero.", folder, false},
        // Debug mode off, or the reading stopped before writing: no folder to name.
        {"local", "Could not detect: hero.", std::nullopt, false},
        {"local", "Image not found: /tmp/x.png", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_debug_note(c.model, c.message, c.written),
                  std::string(c.message) + (c.noted ? note : ""))
            << c.model << " / " << c.message;
    }
}

TEST(KeyHint, MissingVendorKeySaysWhereToGoOn) {
    const std::string hint = "\n\nEnter your key in the settings (\u2699), or choose \"Local CV "
                             "(free, offline)\" under Model to read the table without a key.";
    struct Case {
        const char* model;
        const char* message;
        bool hinted;
    };
    // A hint is added for vendor models whose message says the key is missing or empty; a vendor's
    // authentication error gets none, and neither does the local model.
    const std::vector<Case> cases = {
        {"claude-sonnet-4-6",
         "Vision API key not set in settings.json and ANTHROPIC_API_KEY env var not found.", true},
        {"gpt-4o", "OpenAI API key is empty: set it in the configuration or in OPENAI_API_KEY.",
         true},
        {"gpt-4o", "OpenAI API error 401 Unauthorized: invalid key", false},
        {"local",
         "Vision API key not set in settings.json and ANTHROPIC_API_KEY env var not found.", false},
        {"claude-opus-4-6", "Could not detect: hero.", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_key_hint(c.model, c.message),
                  std::string(c.message) + (c.hinted ? hint : ""))
            << c.model << " / " << c.message;
    }
}

TEST(IterationsEntry, WholeNumbersOrTheDefault) {
    // Anything outside the whole-number grammar falls back to 15000, including exponent and
    // decimal forms. Surrounding white space and a sign are allowed, so "+7" gives 7, and "-20" is
    // kept as -20 rather than refused.
    const std::vector<std::pair<const char*, std::int64_t>> cases = {
        {"", 15000},
        {" 500 ", 500},
        {"5e2", 15000},
        {"500.0", 15000},
        {"abc", 15000},
        {"-20", -20},
        {"+7", 7},
        {"0", 0},
        {"+", 15000},
        {"1 2", 15000},
        {"99999999999999999999", 15000},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_iterations(text), value) << "'" << text << "'";
    }
    // The ends of the 64-bit range are numbers; one past them is none.
    const std::vector<std::pair<const char*, std::int64_t>> ends = {
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 15000},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", 15000},
    };
    // Beyond the int64 range the result is the default, not the saturated end that saturate_int64
    // would give.
    for (const auto& [text, value] : ends) {
        EXPECT_EQ(parse_iterations(text), value) << "'" << text << "'";
    }
}

TEST(IdleStatus, FollowNoteThenHotkeyProblem) {
    // Empty parts are dropped; two non-empty parts are joined by a line break, with the follow
    // note first.
    EXPECT_EQ(idle_status_text("", ""), "");
    EXPECT_EQ(idle_status_text("Following T", ""), "Following T");
    EXPECT_EQ(idle_status_text("", "Hotkey: taken"), "Hotkey: taken");
    EXPECT_EQ(idle_status_text("Following T", "Hotkey: taken"), "Following T\nHotkey: taken");
}

TEST(ResultRecord, MembersInOrder) {
    const ordered_json hand = ordered_json::parse(
        R"({"players": 6, "street": "flop", "hero": "Ah Kd", "board": "Qs Jh 7c", "pot": 1.5,
            "hero_stack": null, "hero_action": null, "position": "BTN", "variant": "texas_holdem",
            "players_at_table": 8, "players_in_hand": 6, "players_counted": "in_hand"})");
    const ordered_json sim = ordered_json::parse(R"({"iterations": 100, "equity_pct": 50.0})");
    // The record puts variant first among hand's members, replaces the hero and board strings with
    // the card lists passed in, wraps sim in a one-element result array and ends with elapsed_ms.
    const ordered_json record =
        make_result_record(hand, {"Ah", "Kd"}, {"Qs", "Jh", "7c"}, sim, 851);
    EXPECT_EQ(dump_line(record),
              R"({"status": "OK", "result": [{"iterations": 100, "equity_pct": 50.0}], )"
              R"("input": {"variant": "texas_holdem", "players": 6, "street": "flop", )"
              R"("hero": ["Ah", "Kd"], "board": ["Qs", "Jh", "7c"], "pot": 1.5, )"
              R"("hero_stack": null, "hero_action": null, "position": "BTN", )"
              R"("players_at_table": 8, "players_in_hand": 6, "players_counted": "in_hand"}, )"
              R"("elapsed_ms": 851})");
}

} // namespace
} // namespace feltwise::desktop

namespace feltwise::desktop {
namespace {

TEST(AppLogic, PrecisionTextUnderTheEquity) {
    // "exact" wins whatever the error is. Otherwise a present error is shown as ± with two
    // decimals (0.3456 gives 0.35), even with no method, and a missing error gives an empty text.
    const struct {
        std::optional<std::string> method;
        std::optional<double> error;
        const char* text;
    } cases[] = {
        {"exact", 0.0, "exact"},
        {"exact", std::nullopt, "exact"},
        {"monte_carlo", 0.3456, "\u00b1 0.35"},
        {"monte_carlo", 0.0, "\u00b1 0.00"},
        {std::nullopt, 1.5, "\u00b1 1.50"},
        {"monte_carlo", std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(precision_text(c.method, c.error), c.text) << c.method.value_or("-");
    }
}

} // namespace
} // namespace feltwise::desktop
