/*
 * Tests the hotkey's text form and the live settings record: parse_key_chord reads and normalises
 * a chord or throws InputError with a reason, chord_text writes the canonical form back, and
 * key_code maps a key name to a window-system code. live_settings and apply_live_settings read and
 * write the follow, hotkey, always-on-top and compact-view members of AppSettings.
 */
#include "desktop/hotkey.hpp"
#include "desktop/live_settings.hpp"

#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <array>

namespace feltwise::desktop {
namespace {

TEST(KeyChord, ReadsTheTextFormAndWritesItBack) {
    // Input may use any case, spaces and modifier order. Output puts Ctrl before Alt and Shift
    // before Meta, writes a letter key in capitals and gives each key one spelling: Control,
    // Super, Enter and pgup become Ctrl, Meta, Return and PageUp.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ctrl+Alt+E", "Ctrl+Alt+E"},       {"ctrl+alt+e", "Ctrl+Alt+E"},
        {" Alt + Ctrl + e ", "Ctrl+Alt+E"}, {"Meta+Shift+7", "Shift+Meta+7"},
        {"Control+F12", "Ctrl+F12"},        {"F5", "F5"},
        {"shift+f24", "Shift+F24"},         {"Ctrl+Alt+pgup", "Ctrl+Alt+PageUp"},
        {"Ctrl+Space", "Ctrl+Space"},       {"Super+Return", "Meta+Return"},
        {"Ctrl+Enter", "Ctrl+Return"},
    };
    for (const auto& [text, back] : cases) {
        EXPECT_EQ(chord_text(parse_key_chord(text)), back) << text;
    }
    const KeyChord chord = parse_key_chord("Ctrl+Alt+E");
    EXPECT_TRUE(chord.ctrl);
    EXPECT_TRUE(chord.alt);
    EXPECT_FALSE(chord.shift);
    EXPECT_FALSE(chord.meta);
    EXPECT_EQ(chord.key, "E");
}

// Every key a chord can hold reaches the window system's code: its character, its place after
// F1, or its row of NAMED_KEYS; any other text gives 0.
TEST(KeyCode, CharacterFunctionAndNamedKeys) {
    // Codes of 1000 + index let a result at or above 1000 show that it came from NAMED_KEYS; F1 is
    // given as 500 and characters map to themselves.
    std::array<int, NAMED_KEYS.size()> named{};
    for (std::size_t i = 0; i < named.size(); ++i) {
        named[i] = 1000 + static_cast<int>(i);
    }
    const auto code = [&](const std::string& key) {
        return key_code(
            key, [](char c) { return static_cast<int>(c); }, 500, named);
    };
    // F12 is 500 + 11 and F24 is 500 + 23; Space, Return, PageUp and Print sit at rows 0, 2, 8 and
    // 15. The look-up is exact, so lower-case pageup, F0, F25 and malformed F keys give 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"E", 'E'},       {"7", '7'},      {"F1", 500},      {"F12", 511},
        {"F24", 523},     {"Space", 1000}, {"PageUp", 1008}, {"Print", 1015},
        {"Return", 1002}, {"pageup", 0},   {"F0", 0},        {"", 0},
        {"F25", 0},       {"F1x", 0},      {"F-1", 0},       {"F+1", 0},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(code(key), expected) << key;
    }
    // Every key the parser writes back, in any spelling, is one the look-up knows.
    for (const auto& [text, back] :
         std::vector<std::pair<const char*, const char*>>{{"Alt+esc", "Alt+Escape"},
                                                          {"Ctrl+DEL", "Ctrl+Delete"},
                                                          {"Ctrl+Ins", "Ctrl+Insert"},
                                                          {"Alt+PgDown", "Alt+PageDown"}}) {
        const KeyChord chord = parse_key_chord(text);
        EXPECT_EQ(chord_text(chord), back) << text;
        EXPECT_GE(code(chord.key), 1000) << text;
    }
    for (const char* text : {"Ctrl+Tab", "Ctrl+Home", "Ctrl+End", "Ctrl+Left", "Ctrl+Up",
                             "Ctrl+Right", "Ctrl+Down", "Ctrl+Pause", "Ctrl+Escape"}) {
        EXPECT_GE(code(parse_key_chord(text).key), 1000) << text;
    }
}

TEST(KeyChord, RefusesWhatIsNoKeyOrWouldTakeTypingAway) {
    // Each reason is matched as a substring of the InputError message. A chord without Ctrl, Alt
    // or Meta is refused, Shift alone included, and an F key must be F1 to F24 with no leading
    // zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty"},
        {"   ", "empty"},
        {"Ctrl+Alt", "no key"},
        {"Ctrl+Alt+E+R", "more than one key"},
        {"Ctrl++", "empty part"},
        {"Ctrl+Alt+", "empty part"},
        {"Ctrl+Alt+Banana", "unknown key 'Banana'"},
        {"Ctrl+F25", "unknown key"},
        {"Ctrl+F0", "unknown key"},
        {"Ctrl+F01", "unknown key"},
        {"Ctrl+F-1", "unknown key"},
        {"Ctrl+F1x", "unknown key"},
        {"Ctrl+F 1", "unknown key"},
        {"E", "needs Ctrl, Alt or Meta"},
        {"Shift+E", "needs Ctrl, Alt or Meta"},
        {"Shift+Space", "needs Ctrl, Alt or Meta"},
    };
    for (const auto& [text, reason] : cases) {
        // ADD_FAILURE runs only when nothing was thrown; any other exception type escapes and
        // fails the test.
        try {
            (void)parse_key_chord(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos)
                << text << ": " << e.what();
        }
    }
}

TEST(KeyChord, TakenMessageNamesTheKey) {
    EXPECT_EQ(hotkey_taken_message(parse_key_chord("ctrl+alt+e")),
              "Ctrl+Alt+E is taken by another program. Choose another hotkey in the settings.");
}

TEST(LiveSettings, DefaultsAndTruthOfTheMembers) {
    // An empty object gives every flag off and DEFAULT_HOTKEY.
    const LiveSettings none = live_settings(AppSettings::object());
    EXPECT_FALSE(none.follow);
    EXPECT_FALSE(none.always_on_top);
    EXPECT_FALSE(none.compact_view);
    EXPECT_EQ(none.hotkey, DEFAULT_HOTKEY);

    // 1 and "yes" both read as true; an empty hotkey is kept and means off, while a null hotkey
    // falls back to the default, as checked below.
    const LiveSettings set = live_settings(AppSettings::parse(
        R"({"follow": true, "always_on_top": 1, "compact_view": "yes", "hotkey": ""})"));
    EXPECT_TRUE(set.follow);
    EXPECT_TRUE(set.always_on_top);
    EXPECT_TRUE(set.compact_view);
    EXPECT_EQ(set.hotkey, ""); // switched off
    EXPECT_FALSE(live_settings(AppSettings::parse(R"({"follow": 0, "hotkey": null})")).follow);
    EXPECT_EQ(live_settings(AppSettings::parse(R"({"hotkey": null})")).hotkey, DEFAULT_HOTKEY);

    AppSettings record = AppSettings::parse(R"({"model": "local"})");
    // The four values are, in order, follow, hotkey, always_on_top and compact_view, as the dump
    // shows; the existing model key stays first and the four are appended after it.
    apply_live_settings(record, {true, "F9", false, true});
    EXPECT_EQ(
        record.dump(),
        R"({"model":"local","follow":true,"hotkey":"F9","always_on_top":false,"compact_view":true})");
}

} // namespace
} // namespace feltwise::desktop
