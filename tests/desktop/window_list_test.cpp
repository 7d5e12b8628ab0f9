/*
 * Tests the window selector and capture logic against a window system held in memory: which
 * windows are listed and under what titles, how a chosen title maps back to a window, how a stale
 * selection falls back, and when capture falls back to a screen grab. FakeWindowSystem serves
 * windows from a vector and counts renders and grabs, so each test can tell which path a capture
 * took.
 */
#include "desktop/window_list.hpp"

#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace feltwise::desktop {
namespace {

// A window system made of a table; records which window was rendered.
class FakeWindowSystem : public WindowSystem {
  public:
    // One fake window. The defaults give a visible 10 by 10 window, and gone makes window_rect
    // throw, as for a window that closed after it was listed.
    struct Window {
        WindowHandle handle;
        std::string title;
        bool visible = true;
        WindowRect rect{0, 0, 10, 10};
        bool gone = false;
    };
    // Enumerated in this order, so the list's order follows the vector.
    std::vector<Window> windows; // top first
    std::optional<WindowHandle> rendered;
    int screen_grabs = 0;
    // Makes enumerate throw when it reaches the third window, after two have been visited.
    bool fail_after_two = false;
    bool fail_render = false;

    void enumerate(const std::function<bool(WindowHandle)>& visit) override {
        int seen = 0;
        for (const auto& w : windows) {
            if (fail_after_two && seen++ == 2) {
                throw std::runtime_error("enumeration broke");
            }
            if (!visit(w.handle)) {
                return;
            }
        }
    }
    // Every query goes through find, so asking about a handle that is not in the table throws.
    const Window& find(WindowHandle h) const {
        for (const auto& w : windows) {
            if (w.handle == h) {
                return w;
            }
        }
        throw std::runtime_error("no such window");
    }
    bool is_visible(WindowHandle h) override { return find(h).visible; }
    int title_length(WindowHandle h) override { return static_cast<int>(find(h).title.size()); }
    std::string title(WindowHandle h) override { return find(h).title; }
    WindowRect window_rect(WindowHandle h) override {
        if (find(h).gone) {
            throw std::runtime_error("gone");
        }
        return find(h).rect;
    }
    RgbImage render(WindowHandle h, int width, int height) override {
        if (fail_render) {
            throw std::runtime_error("render failed");
        }
        rendered = h;
        // Records the rendered handle and returns an image of the requested size filled with 7s,
        // three bytes a pixel.
        return RgbImage{width, height, std::vector<std::uint8_t>(width * height * 3, 7)};
    }
    // A fixed 4 by 3 image, so a width of 4 tells a test that capture fell back to the screen.
    RgbImage grab_screen() override {
        ++screen_grabs;
        return RgbImage{4, 3, std::vector<std::uint8_t>(36, 1)};
    }
};

TEST(ShownTitle, FiftyCharactersThenEllipsis) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(50, 'x'), std::string(50, 'x')},
        {std::string(51, 'x'), std::string(50, 'x') + "..."},
        {std::string(60, 'y'), std::string(50, 'y') + "..."},
        // Characters, not bytes: 50 two-byte letters fit, the 51st is cut.
        {[] {
             std::string s;
             for (int i = 0; i < 50; ++i)
                 s += "é";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 50; ++i)
                 s += "é";
             return s;
         }()},
        {[] {
             std::string s;
             for (int i = 0; i < 51; ++i)
                 s += "♠";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 50; ++i)
                 s += "♠";
             return s + "...";
         }()},
        {"", ""},
    };
    for (const auto& [title, shown] : cases) {
        EXPECT_EQ(shown_title(title), shown) << title;
    }
}

// Trimming removes white space only at the ends, including multi-byte Unicode spaces, and turns a
// title made only of white space into an empty one.
TEST(TrimTitle, WhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_title("  PokerTH - Table 1 \t\n"), "PokerTH - Table 1");
    EXPECT_EQ(trim_title("\xC2\xA0 Lobby \xE2\x80\x83"), "Lobby"); // no-break and em spaces
    EXPECT_EQ(trim_title(" \t "), "");
    EXPECT_EQ(trim_title("a  b"), "a  b");
}

TEST(WindowListRefresh, RulesOfTheSelector) {
    FakeWindowSystem fake;
    // Expected: "Entire screen" leads; the padded title is trimmed; the exact title "Feltwise" is
    // dropped while "Feltwise Settings" stays; hidden, empty and blank titles are dropped; the
    // 51-character title is shortened; and both "Table 1" windows appear.
    fake.windows = {
        {1, "  Table 1  "},        {2, "Feltwise"}, {3, "Feltwise Settings"},
        {4, "Hidden", false},      {5, ""},         {6, "   "},
        {7, std::string(51, 'z')}, {8, "Table 1"},
    };
    const WindowList list = refresh_window_list(&fake);
    const std::vector<std::string> expected = {"Entire screen", "Table 1", "Feltwise Settings",
                                               std::string(50, 'z') + "...", "Table 1"};
    EXPECT_EQ(list.titles, expected);
    // Three keys, not four: the two "Table 1" windows share one entry, and "Entire screen" has
    // none.
    EXPECT_EQ(list.handles.size(), 3u);
    EXPECT_EQ(list.handles.at("Table 1"), 8u); // the later window wins
    EXPECT_EQ(list.handles.count("Entire screen"), 0u);
}

TEST(WindowListRefresh, NoWindowSystemAndBrokenEnumeration) {
    EXPECT_EQ(refresh_window_list(nullptr).titles, std::vector<std::string>{"Entire screen"});
    FakeWindowSystem fake;
    fake.windows = {{1, "A"}, {2, "B"}, {3, "C"}};
    fake.fail_after_two = true;
    const std::vector<std::string> expected = {"Entire screen", "A", "B"};
    // The two titles gathered before the enumeration broke are kept rather than the whole list
    // being lost.
    EXPECT_EQ(refresh_window_list(&fake).titles, expected);
}

TEST(WindowTitled, ShownOrFullTitleSelectsTheWindow) {
    const std::string long_title = "PokerTH - " + std::string(50, 'q'); // 60 characters
    FakeWindowSystem fake;
    fake.windows = {{1, " Table 1 "}, {2, long_title}, {3, "Hidden", false}, {4, "Lobby"}};
    const WindowList list = refresh_window_list(&fake);
    // A window is found by its trimmed full title or by the shortened form the list shows. A
    // 55-character prefix matches neither, and hidden windows and "Entire screen" give no handle.
    const std::vector<std::pair<std::string, std::optional<WindowHandle>>> cases = {
        {"Table 1", 1},
        {"  Table 1\t", 1},                       // the full title, trimmed
        {shown_title(long_title), 2},             // as the list shows it
        {long_title, 2},                          // in full
        {long_title.substr(0, 55), std::nullopt}, // neither
        {"Hidden", std::nullopt},
        {"Entire screen", std::nullopt},
        {"table 1", std::nullopt}, // titles are exact
        {"", std::nullopt},
    };
    for (const auto& [title, expected] : cases) {
        EXPECT_EQ(window_titled(list, title), expected) << "'" << title << "'";
    }
}

TEST(WindowListRefresh, SelectionIsRepaired) {
    FakeWindowSystem fake;
    fake.windows = {{1, "Table 1"}};
    WindowList list = refresh_window_list(&fake);
    EXPECT_EQ(repair_selection(list, "Table 1"), "Table 1");
    // The window closes: the selection falls back.
    fake.windows = {{2, "Lobby"}};
    list = refresh_window_list(&fake);
    // Repair looks only at titles, so a title missing from the new list falls back to "Entire
    // screen".
    EXPECT_EQ(repair_selection(list, "Table 1"), "Entire screen");
    // A new window with the same title keeps the selection, which now means the new window.
    fake.windows = {{9, "Table 1"}};
    list = refresh_window_list(&fake);
    EXPECT_EQ(repair_selection(list, "Table 1"), "Table 1");
    EXPECT_EQ(list.handles.at("Table 1"), 9u);
}

TEST(CaptureWindow, WindowOrScreen) {
    FakeWindowSystem fake;
    // Rects read left, top, right, bottom: window 1 is 100 by 50, window 2 has zero width, and
    // window 3 is marked gone.
    fake.windows = {{1, "A", true, {10, 20, 110, 70}},
                    {2, "Zero", true, {5, 5, 5, 50}},
                    {3, "Gone", true, {0, 0, 10, 10}, true}};
    const ScreenGrab no_fallback;

    RgbImage image = capture_window(&fake, 1, no_fallback);
    EXPECT_EQ(image.width, 100);
    EXPECT_EQ(image.height, 50);
    EXPECT_EQ(fake.rendered, 1u);
    EXPECT_EQ(fake.screen_grabs, 0);

    struct Case {
        const char* what;
        std::optional<WindowHandle> handle;
        bool fail_render;
    };
    // Each case must end in exactly one screen grab: no window asked for, a zero-width rectangle,
    // a rectangle read that throws, and a render that throws.
    for (const Case& c : {Case{"entire screen", std::nullopt, false}, Case{"zero width", 2, false},
                          Case{"closed window", 3, false}, Case{"render fails", 1, true}}) {
        fake.screen_grabs = 0;
        fake.fail_render = c.fail_render;
        image = capture_window(&fake, c.handle, no_fallback);
        EXPECT_EQ(image.width, 4) << c.what;
        EXPECT_EQ(fake.screen_grabs, 1) << c.what;
    }

    // Without a window system the portable grab serves, and its failure reaches the caller.
    int portable = 0;
    // With no window system, the supplied grab is called once and its image is returned as is.
    image = capture_window(nullptr, 1, [&] {
        ++portable;
        return RgbImage{2, 2, std::vector<std::uint8_t>(12, 0)};
    });
    EXPECT_EQ(portable, 1);
    EXPECT_EQ(image.width, 2);
    EXPECT_THROW(capture_window(nullptr, std::nullopt,
                                []() -> RgbImage { throw RuntimeError("no screen"); }),
                 RuntimeError);
}

} // namespace
} // namespace feltwise::desktop
