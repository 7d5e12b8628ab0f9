// The window list over the real Win32 window system: our own windows by title in stacking
// order, a hidden one left out, a long title cut as the selector cuts it; the DPI awareness
// asked for once, before the first window is listed.
#include "desktop/win32_dpi.hpp"
#include "desktop/win32_text.hpp"
#include "desktop/window_list.hpp"
#include "tests/windows/test_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace feltwise::windows_test {
namespace {

using desktop::WindowList;

// The shown titles of the list that begin with "FwList", in the list's order.
std::vector<std::string> our_titles(const WindowList& list) {
    std::vector<std::string> out;
    for (const auto& title : list.titles) {
        if (title.rfind("FwList", 0) == 0) {
            out.push_back(title);
        }
    }
    return out;
}

const std::wstring LONG_TITLE = L"FwList long table " + std::wstring(42, L'x'); // 60 characters

TEST(DpiAwareness, AskedOnceBeforeTheFirstWindowIsListed) {
    ASSERT_EQ(dpi_requests_at_start(), 0) << "nothing asked before the tests";
    TestWindow window(L"FwList dpi", 40, 40, 60, 40);
    auto system = desktop::session_window_system();
    ASSERT_NE(system, nullptr);
    int requests_seen = -1;
    int awareness_seen = -2;
    system->enumerate([&](desktop::WindowHandle) {
        requests_seen = desktop::dpi_awareness_requests();
        awareness_seen = process_dpi_awareness();
        return false;
    });
    EXPECT_EQ(requests_seen, 1) << "asked once when the first window is visited";
    EXPECT_EQ(awareness_seen, 2) << "per-monitor aware";
    // A second window system and a repeated call ask no more.
    auto again = desktop::session_window_system();
    desktop::make_process_dpi_aware();
    EXPECT_EQ(desktop::dpi_awareness_requests(), 1);
    EXPECT_EQ(process_dpi_awareness(), 2);
}

TEST(WindowList, OwnWindowsByTitleInStackingOrder) {
    const std::string long_shown = desktop::utf8_of(LONG_TITLE.substr(0, 50)) + "...";
    ASSERT_EQ(LONG_TITLE.size(), 60u);
    TestWindow lower(L"FwList lower \u2663", 10, 10, 120, 80);
    TestWindow hidden(L"FwList hidden", 30, 30, 120, 80, false);
    TestWindow padded(L"  FwList padded\u3000", 50, 50, 120, 80);
    TestWindow upper(L"FwList upper", 70, 70, 120, 80);
    TestWindow long_one(LONG_TITLE, 90, 90, 120, 80);
    auto system = desktop::session_window_system();

    struct Case {
        std::vector<TestWindow*> raised; // in this order, each to the top
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, {long_shown, "FwList upper", "FwList padded", "FwList lower \xE2\x99\xA3"}},
        {{&lower}, {"FwList lower \xE2\x99\xA3", long_shown, "FwList upper", "FwList padded"}},
        {{&padded, &upper},
         {"FwList upper", "FwList padded", "FwList lower \xE2\x99\xA3", long_shown}},
    };
    for (const auto& c : cases) {
        for (TestWindow* window : c.raised) {
            window->raise();
        }
        const WindowList list = desktop::refresh_window_list(system.get());
        EXPECT_EQ(our_titles(list), c.expected) << c.raised.size() << " raised";
        ASSERT_FALSE(list.titles.empty());
        EXPECT_EQ(list.titles.front(), "Entire screen");
        EXPECT_EQ(list.handles.at("FwList upper"), upper.handle());
        EXPECT_EQ(list.handles.at("FwList lower \xE2\x99\xA3"), lower.handle());
        EXPECT_EQ(list.handles.at(long_shown), long_one.handle());
        EXPECT_EQ(list.handles.count("FwList hidden"), 0u);
    }

    // The long window is found by its shown title and by its full one; the hidden one not.
    const WindowList list = desktop::refresh_window_list(system.get());
    EXPECT_EQ(desktop::window_titled(list, long_shown), long_one.handle());
    EXPECT_EQ(desktop::window_titled(list, desktop::utf8_of(LONG_TITLE)), long_one.handle());
    EXPECT_EQ(desktop::window_titled(list, "FwList padded"), padded.handle());
    EXPECT_FALSE(desktop::window_titled(list, "FwList hidden").has_value());
    EXPECT_FALSE(
        desktop::window_titled(list, desktop::utf8_of(LONG_TITLE.substr(0, 55))).has_value());
}

} // namespace
} // namespace feltwise::windows_test
