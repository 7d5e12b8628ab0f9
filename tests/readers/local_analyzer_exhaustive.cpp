// The local analyzer's full measures: 200 random painted tables, window-only and full-screen
// mixed, read by analyze_local and the text readers; and 300 with windows of any size on the
// screen, some beside a second table.
#include "tests/readers/local_tables.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace {

namespace lt = feltwise::readers::local_tables;

TEST(PaintedTablesExhaustive, TwoHundredTablesReadAndCropRight) {
    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const lt::Measure m = lt::measure(lt::random_specs(200, 2026));
    m.print(std::cout);
    EXPECT_EQ(m.tables, 200);
    lt::expect_bars(m);
}

TEST(PaintedTablesExhaustive, ThreeHundredScreensWithWindowsOfAnySize) {
    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const lt::Measure m = lt::measure(lt::screen_specs(300, 2028));
    m.print(std::cout);
    EXPECT_EQ(m.tables, 300);
    EXPECT_EQ(m.full_screen, 150);
    lt::expect_screen_bars(m);
}

} // namespace
