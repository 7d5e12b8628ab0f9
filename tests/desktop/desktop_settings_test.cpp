#include "desktop/desktop_settings.hpp"
#include "desktop/hotkey.hpp"
#include "platform/errors.hpp"
#include "tests/support/comma_locale.hpp"
#include "tests/support/failure.hpp"

#include <gtest/gtest.h>

namespace feltwise::desktop {
namespace {

using testing::failure_of;

// A file without a member and the file of defaults read alike: no reader keeps a default of
// its own.
TEST(DesktopSettings, AbsentMembersReadAsTheFileDefaults) {
    const DesktopSettings none = read_desktop_settings(AppSettings::object());
    const DesktopSettings defaults = read_desktop_settings(default_settings());
    for (const DesktopSettings* s : {&none, &defaults}) {
        EXPECT_EQ(s->model, default_settings()["model"].get<std::string>());
        EXPECT_EQ(s->variant, default_settings()["variant"].get<std::string>());
        EXPECT_EQ(s->iterations, default_settings()["iterations"].get<std::int64_t>());
        EXPECT_EQ(s->iterations_text, "15000");
        EXPECT_EQ(s->anthropic_api_key, "");
        EXPECT_EQ(s->stripe_secret_key, "");
        EXPECT_FALSE(s->debug);
        EXPECT_EQ(s->profile, "");
        EXPECT_EQ(s->opponents, "in_hand");
        EXPECT_EQ(s->live.hotkey, DEFAULT_HOTKEY);
        EXPECT_FALSE(s->live.follow);
    }
    EXPECT_EQ(run_iterations(none), 15000);
}

TEST(DesktopSettings, EachMemberByItsRule) {
    const struct {
        const char* file;
        const char* model;
        const char* variant;
        std::optional<std::int64_t> iterations;
        const char* iterations_text;
        bool debug;
        const char* profile;
        const char* stripe;
    } cases[] = {
        {R"({"model": "local", "iterations": 500, "debug": 1})", "local", "texas_holdem", 500,
         "500", true, "", ""},
        // Members of the wrong kind: the text members take their default; iterations have
        // none, and the window shows what the file holds.
        {R"({"model": 5, "variant": null, "iterations": "many", "stripe_secret_key": 7})",
         "claude-sonnet-4-6", "texas_holdem", std::nullopt, "many", false, "", ""},
        {R"({"iterations": 2.5, "debug": "yes", "profile": "pokerth"})", "claude-sonnet-4-6",
         "texas_holdem", std::nullopt, "2.5", true, "pokerth", ""},
        {R"({"variant": "omaha", "iterations": -7, "profile": "builtin",
             "stripe_secret_key": "sk_x"})",
         "claude-sonnet-4-6", "omaha", -7, "-7", false, "", "sk_x"},
    };
    for (const auto& c : cases) {
        const DesktopSettings s = read_desktop_settings(AppSettings::parse(c.file));
        EXPECT_EQ(s.model, c.model) << c.file;
        EXPECT_EQ(s.variant, c.variant) << c.file;
        EXPECT_EQ(s.iterations, c.iterations) << c.file;
        EXPECT_EQ(s.iterations_text, c.iterations_text) << c.file;
        EXPECT_EQ(s.debug, c.debug) << c.file;
        EXPECT_EQ(s.profile, c.profile) << c.file;
        EXPECT_EQ(s.stripe_secret_key, c.stripe) << c.file;
    }
}

TEST(DesktopSettings, IterationsThatAreNoWholeNumberFailTheRun) {
    const DesktopSettings s = read_desktop_settings(AppSettings::parse(R"({"iterations": "x"})"));
    EXPECT_EQ(failure_of([&] { (void)run_iterations(s); }),
              "The setting 'iterations' must be a whole number.");
    const DesktopSettings huge =
        read_desktop_settings(AppSettings::parse(R"({"iterations": 99999999999})"));
    EXPECT_EQ(run_iterations(huge), 2147483647);
}

TEST(DesktopSettings, TargetPrecisionAsSavedAndAsTyped) {
    const struct {
        const char* file;
        std::optional<double> precision;
        bool valid;
        const char* text;
        int bound;
    } saved[] = {
        {R"({})", std::nullopt, true, "", 15000},
        {R"({"precision": null, "iterations": 300})", std::nullopt, true, "", 300},
        {R"({"precision": 0.25, "iterations": 300})", 0.25, true, "0.25", 10000000},
        {R"({"precision": 1})", 1.0, true, "1", 10000000},
        {R"({"precision": -2})", -2.0, true, "-2", 10000000}, // refused by the engine
    };
    for (const auto& c : saved) {
        const DesktopSettings s = read_desktop_settings(AppSettings::parse(c.file));
        EXPECT_EQ(s.precision, c.precision) << c.file;
        EXPECT_EQ(s.precision_valid, c.valid) << c.file;
        EXPECT_EQ(s.precision_text, c.text) << c.file;
        EXPECT_EQ(run_precision(s), c.precision) << c.file;
        EXPECT_EQ(run_deal_bound(s), c.bound) << c.file;
    }
    const DesktopSettings text = read_desktop_settings(AppSettings::parse(R"({"precision": "x"})"));
    EXPECT_FALSE(text.precision_valid);
    EXPECT_EQ(text.precision_text, "x");
    EXPECT_EQ(failure_of([&] { (void)run_precision(text); }),
              "The setting 'precision' must be a number of points above 0.");

    const struct {
        const char* typed;
        std::optional<double> precision;
        bool valid;
    } typed[] = {
        {"", std::nullopt, true},      {"  ", std::nullopt, true},
        {" 0.1 ", 0.1, true},          {"2", 2.0, true},
        {"1e-1", 0.1, true},           {"0", std::nullopt, false},
        {"-0.5", std::nullopt, false}, {"inf", std::nullopt, false},
        {"nan", std::nullopt, false},  {"abc", std::nullopt, false},
        {"0.1%", std::nullopt, false},
    };
    for (const auto& c : typed) {
        bool valid = !c.valid;
        EXPECT_EQ(parse_precision_entry(c.typed, valid), c.precision) << "'" << c.typed << "'";
        EXPECT_EQ(valid, c.valid) << "'" << c.typed << "'";
    }
}

// The settings window runs under the user's locale: with a decimal-comma LC_NUMERIC the entry
// still reads a point and refuses a comma.
TEST(DesktopSettings, PrecisionEntryReadsAPointUnderADecimalCommaLocale) {
    const testing::CommaLocale comma;
    if (!comma.active()) {
        GTEST_SKIP() << comma.reason();
    }
    const struct {
        const char* typed;
        std::optional<double> precision;
        bool valid;
    } typed[] = {
        {"1.5", 1.5, true},
        {" 0.25 ", 0.25, true},
        {"1,5", std::nullopt, false},
        {"0,1", std::nullopt, false},
    };
    for (const auto& c : typed) {
        bool valid = !c.valid;
        EXPECT_EQ(parse_precision_entry(c.typed, valid), c.precision) << "'" << c.typed << "'";
        EXPECT_EQ(valid, c.valid) << "'" << c.typed << "'";
    }
}

TEST(DesktopSettings, OpponentsRangeFromTheSliderOrTheText) {
    // The two fields to the range saved: the text wins when it holds more than blanks.
    const struct {
        int top;
        const char* notation;
        const char* range;
    } chosen[] = {
        {0, "", ""},
        {0, "   ", ""},
        {20, "", "top 20%"},
        {100, "", "top 100%"},
        {20, " QQ+,AKs ", "QQ+,AKs"},
        {0, "AKx", "AKx"},
    };
    for (const auto& c : chosen) {
        EXPECT_EQ(range_of_fields({c.top, c.notation}), c.range) << c.top << " " << c.notation;
    }
    // ... and back, as the window opens on it.
    const struct {
        const char* range;
        int top;
        const char* notation;
    } split[] = {
        {"", 0, ""},
        {"top 20%", 20, ""},
        {"  TOP  7 % ", 7, ""},
        {"top\t5\r%", 5, ""},
        {"top007%", 7, ""},
        {"top 100%", 100, ""},
        {"top 0%", 0, "top 0%"},
        {"top 101%", 0, "top 101%"},
        {"top 15.5%", 0, "top 15.5%"},
        {"top +5%", 0, "top +5%"},
        {"top -5%", 0, "top -5%"},
        {"top 1 0%", 0, "top 1 0%"},
        {"top%", 0, "top%"},
        {"top 4294967316%", 0, "top 4294967316%"},
        {"top 10%,AA", 0, "top 10%,AA"},
        {"QQ+, AKs", 0, "QQ+, AKs"},
    };
    for (const auto& c : split) {
        const RangeFields fields = fields_of_range(c.range);
        EXPECT_EQ(fields.top_percent, c.top) << c.range;
        EXPECT_EQ(fields.notation, c.notation) << c.range;
    }
    // The line under the fields.
    const struct {
        const char* range;
        const char* line;
        bool valid;
    } preview[] = {
        {"", "random", true},
        {"random", "random", true},
        {"AA", "AA (6 combos)", true},
        {"AhKh", "AhKh (1 combo)", true},
        {"QQ+,AKs", "QQ+,AKs (22 combos)", true},
        {"AKx", "Invalid range 'AKx' at 'AKx'", false},
    };
    for (const auto& c : preview) {
        bool valid = !c.valid;
        EXPECT_EQ(range_preview(c.range, valid), c.line) << c.range;
        EXPECT_EQ(valid, c.valid) << c.range;
    }
    bool valid = false;
    EXPECT_NE(range_preview("top 20%", valid).find("top 20% ("), std::string::npos);
    // The saved member, trimmed, and what the run deals.
    const struct {
        const char* file;
        const char* range;
        std::vector<std::string> ranges;
    } saved[] = {
        {R"({})", "", {}},
        {R"({"range": 5})", "", {}},
        {R"({"range": "  "})", "", {}},
        {R"({"range": " top 20% "})", "top 20%", {"top 20%"}},
    };
    for (const auto& c : saved) {
        const DesktopSettings s = read_desktop_settings(AppSettings::parse(c.file));
        EXPECT_EQ(s.range, c.range) << c.file;
        EXPECT_EQ(run_ranges(s), c.ranges) << c.file;
    }
}

TEST(DesktopSettings, ASaveReadsTheFieldsOrNamesTheFirstThatDoesNot) {
    SettingsEntries typed;
    typed.anthropic_api_key = "  sk-ant-1 \n";
    typed.openai_api_key = "\tsk-2";
    typed.iterations = " 20000 ";
    typed.precision = "0.5";
    typed.profile = "pokerth";
    typed.hotkey = "ctrl+alt+e";
    typed.opponents = pipeline::OPPONENTS_AT_TABLE;
    typed.range = {20, ""};
    typed.debug = true;
    typed.always_on_top = true;
    const EntriesRead read = read_settings_entries(typed);
    ASSERT_TRUE(read.settings) << read.error;
    const DesktopSettings& s = *read.settings;
    EXPECT_EQ(s.anthropic_api_key, "sk-ant-1");
    EXPECT_EQ(s.openai_api_key, "sk-2");
    EXPECT_EQ(s.iterations, 20000);
    EXPECT_EQ(s.precision, 0.5);
    EXPECT_EQ(s.profile, "pokerth");
    EXPECT_EQ(s.live.hotkey, "Ctrl+Alt+E");
    EXPECT_EQ(s.opponents, pipeline::OPPONENTS_AT_TABLE);
    EXPECT_EQ(s.range, "top 20%");
    EXPECT_TRUE(s.debug);
    EXPECT_TRUE(s.live.always_on_top);
    EXPECT_FALSE(s.live.compact_view);

    // Several bad fields: the first in the order precision, hotkey, range is named.
    const struct {
        const char* precision;
        const char* hotkey;
        const char* notation;
        const char* error;
        bool in_dialog;
    } bad[] = {
        {"0", "E", "AKx", "Precision: a number above 0, or empty", false},
        {"inf", "", "", "Precision: a number above 0, or empty", false},
        {"", "E", "AKx", "needs Ctrl, Alt or Meta", true},
        {"", "Ctrl+F25", "", "unknown key", true},
        {"1", "", "AKx", "Range: see the line under it", false},
    };
    for (const auto& b : bad) {
        SettingsEntries entries;
        entries.precision = b.precision;
        entries.hotkey = b.hotkey;
        entries.range.notation = b.notation;
        const EntriesRead refused = read_settings_entries(entries);
        EXPECT_FALSE(refused.settings) << b.error;
        EXPECT_NE(refused.error.find(b.error), std::string::npos) << refused.error;
        EXPECT_EQ(refused.error_in_dialog, b.in_dialog) << b.error;
    }
}

TEST(DesktopSettings, TheWindowWritesItsMembersAndKeepsEveryOther) {
    AppSettings record = AppSettings::parse(
        R"({"model": "gpt-4o", "variant": "omaha", "follow": 1, "profile": "x", "note": "kept",
            "stripe_secret_key": "sk"})");
    DesktopSettings edited;
    edited.anthropic_api_key = "ant";
    edited.openai_api_key = "oai";
    edited.iterations = 250;
    edited.debug = true;
    edited.profile = ""; // the built-in profile: no member
    edited.opponents = "at_table";
    edited.live.hotkey = "F9";
    edited.live.compact_view = true;
    edited.model = "never written"; // the main window's member
    edited.precision = 0.25;
    edited.range = "QQ+,AKs";
    write_settings_window_members(record, edited);
    EXPECT_EQ(dump_line(record),
              R"({"model": "gpt-4o", "variant": "omaha", "follow": true, "note": "kept", )"
              R"("stripe_secret_key": "sk", "anthropic_api_key": "ant", "openai_api_key": "oai", )"
              R"("debug": true, "iterations": 250, "precision": 0.25, "range": "QQ+,AKs", )"
              R"("hotkey": "F9", "always_on_top": false, )"
              R"("compact_view": true, "opponents": "at_table"})");
    const DesktopSettings again = read_desktop_settings(record);
    EXPECT_EQ(again.iterations, 250);
    EXPECT_TRUE(again.live.follow);
    EXPECT_EQ(again.live.hotkey, "F9");
    EXPECT_EQ(again.precision, 0.25);
    // No precision removes the member.
    edited.precision = std::nullopt;
    edited.range = "";
    write_settings_window_members(record, edited);
    EXPECT_FALSE(record.contains("precision"));
    EXPECT_FALSE(record.contains("range"));
}

} // namespace
} // namespace feltwise::desktop
