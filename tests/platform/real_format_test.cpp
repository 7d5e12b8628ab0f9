#include "platform/real_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace feltwise {
namespace {

TEST(FormatReal, ShortestRoundTripInFamiliarForm) {
    const std::pair<double, const char*> cases[] = {
        {50.0, "50.0"},
        {33.33, "33.33"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {1e-05, "1e-05"},
        {1e+16, "1e+16"},
        {0.0001, "0.0001"},
        {123456789.0, "123456789.0"},
        {2.675, "2.675"},
        {1.5e+20, "1.5e+20"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5e-7, "-2.5e-07"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_real(value), text) << text;
    }
}

TEST(FormatReal, NonFinite) {
    EXPECT_EQ(format_real(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(format_real(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(format_real(-std::numeric_limits<double>::infinity()), "-Infinity");
}

TEST(RoundPercent, HalvesToEvenOnTheExactValue) {
    const std::pair<double, double> cases[] = {
        {0.125, 0.12}, {2.675, 2.67},   {0.375, 0.38}, {33.333333, 33.33}, {66.666666, 66.67},
        {50.0, 50.0},  {99.995, 100.0}, {1.005, 1.0},  {0.005, 0.01},
    };
    for (const auto& [value, rounded] : cases) {
        EXPECT_EQ(round_percent(value), rounded) << value;
    }
}

} // namespace
} // namespace feltwise
