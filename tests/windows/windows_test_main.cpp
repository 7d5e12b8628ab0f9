// The test program's entry: notes the DPI awareness requests before any test runs, so that a
// test can show that the window system makes its one request before the first window is listed.
#include "desktop/win32_dpi.hpp"
#include "tests/windows/test_window.hpp"

#include <gtest/gtest.h>

namespace feltwise::windows_test {
namespace {
int requests_at_start = -1;
}

int dpi_requests_at_start() {
    return requests_at_start;
}

} // namespace feltwise::windows_test

int main(int argc, char** argv) {
    feltwise::windows_test::requests_at_start = feltwise::desktop::dpi_awareness_requests();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
