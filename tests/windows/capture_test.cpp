// The capture over the real Win32 window system: a window's capture is what it drew, pixel for
// pixel, also while another window covers it; the whole screen holds what is on top.
#include "desktop/window_list.hpp"
#include "tests/windows/image_compare.hpp"
#include "tests/windows/test_window.hpp"

#include <gtest/gtest.h>

namespace feltwise::windows_test {
namespace {

constexpr int LEFT = 123, TOP = 77, WIDTH = 201, HEIGHT = 157; // odd sizes: no row is aligned

TEST(Capture, WindowIsWhatItDrewAlsoWhenCovered) {
    TestWindow table(L"FwCapture table", LEFT, TOP, WIDTH, HEIGHT);
    auto system = desktop::session_window_system();
    const desktop::RgbImage expected = picture(WIDTH, HEIGHT);

    const desktop::RgbImage uncovered = desktop::capture_window(system.get(), table.handle(), {});
    EXPECT_EQ(differences(uncovered, expected), "");

    // A window over the whole table and beyond: the table's capture is unchanged, while the
    // screen there shows the cover.
    TestWindow cover(L"FwCapture cover", LEFT - 20, TOP - 20, WIDTH + 40, HEIGHT + 40, true,
                     RGB(10, 20, 250));
    const desktop::RgbImage covered = desktop::capture_window(system.get(), table.handle(), {});
    EXPECT_EQ(differences(covered, expected), "");
    const desktop::RgbImage screen = system->grab_screen();
    EXPECT_EQ(
        differences(crop(screen, LEFT, TOP, WIDTH, HEIGHT), solid(WIDTH, HEIGHT, 10, 20, 250)), "");
}

TEST(Capture, WholeScreenHoldsTheWindowOnTop) {
    TestWindow table(L"FwCapture screen", LEFT, TOP, WIDTH, HEIGHT);
    auto system = desktop::session_window_system();
    const desktop::RgbImage screen = system->grab_screen();
    EXPECT_EQ(screen.width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(screen.height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(differences(crop(screen, LEFT, TOP, WIDTH, HEIGHT), picture(WIDTH, HEIGHT)), "");
    // Without a window, capture_window grabs the same screen.
    const desktop::RgbImage fallback = desktop::capture_window(system.get(), std::nullopt, {});
    EXPECT_EQ(differences(fallback, screen), "");
}

TEST(Capture, ClosedWindowFallsBackToTheScreen) {
    auto system = desktop::session_window_system();
    desktop::WindowHandle gone = 0;
    {
        TestWindow short_lived(L"FwCapture short-lived", 10, 10, 50, 40);
        gone = short_lived.handle();
    }
    const desktop::RgbImage image = desktop::capture_window(system.get(), gone, {});
    EXPECT_EQ(image.width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(image.height, GetSystemMetrics(SM_CYSCREEN));
}

} // namespace
} // namespace feltwise::windows_test
