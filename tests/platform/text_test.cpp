/*
 * Checks the ASCII-only text helpers: trimming and case mapping touch only the ASCII white-space
 * and letter bytes and leave every other byte, UTF-8 or Latin-1, as it is. Two integer parsers are
 * compared. parse_plain_int accepts only a bare decimal that fits an int. parse_whole_number
 * tolerates surrounding space and a sign, accepts any number of digits, and returns a value from
 * which saturate_int64, saturate_int and modulo_2_64 each derive their own result.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace feltwise {
namespace {

// Space, tab, newline, vertical tab, form feed and carriage return are the whole set. The NUL case
// is built with an explicit length of 2 so the string really holds the NUL, and trimming must
// leave it in place.
TEST(Text, TrimSpaceTakesAsciiWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\tK\r\n", "K"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"}, // no-break space is not ASCII white space
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(std::string(trim_space(text)), trimmed) << text;
    }
}

TEST(Text, CaseMapsAsciiLettersAndLeavesOtherBytes) {
    EXPECT_EQ(ascii_lower("Claude-GPT 4o"), "claude-gpt 4o");
    EXPECT_EQ(ascii_upper("btn/sb q10"), "BTN/SB Q10");
    EXPECT_EQ(ascii_lower("\xc3\x89t\xc3\xa9"), "\xc3\x89t\xc3\xa9"); // UTF-8 letters stay
    EXPECT_EQ(ascii_upper("\xe9"), "\xe9");                           // a Latin-1 byte too
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_EQ(ascii_upper('q'), 'Q');
    EXPECT_EQ(ascii_upper('@'), '@');
    EXPECT_TRUE(is_ascii_space('\v'));
    EXPECT_FALSE(is_ascii_space('\0'));
}

// The text must be the number and nothing else: no plus sign, no space on either side, no hex
// prefix or fraction. A value outside int is refused, not clamped.
TEST(Text, PlainIntTakesWholeDecimalTextsInRange) {
    // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit in int
    // before it is negated.
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"0", 0},
        {"42", 42},
        {"-3", -3},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-0", 0},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"18446744073709551617", std::nullopt}, // 2^64 + 1: no wrap to 1
        {"", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"\t1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"0x10", std::nullopt},
        {"-", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_plain_int(text), value) << '"' << text << '"';
    }
}

// Option values, settings and JSON texts: space around, a sign, and any number of digits, the
// value beyond 64 bits still telling its sign and its remainder modulo 2^64.
TEST(Text, WholeNumberKeepsSignOverflowAndRemainder) {
    // Each row gives one text and three results. Saturation clamps to the type's limit on the side
    // of the sign. The modulo reduces the value into [0, 2^64), so negatives wrap: -1 gives all
    // ones, and -3000000000 gives 2^64 - 3000000000.
    constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
    constexpr int int_max = std::numeric_limits<int>::max();
    constexpr int int_min = std::numeric_limits<int>::min();
    // Rows past 64 bits keep their remainder: 2^65 + 1 leaves 1 while saturating to the int64
    // maximum, and -(2^64 + 1) is congruent to -1, so its remainder is all ones again.
    const struct {
        const char* text;
        std::int64_t int64;
        int int32;
        std::uint64_t modulo;
    } cases[] = {
        {"42", 42, 42, 42},
        {" \t+7\r\n", 7, 7, 7},
        {"-1", -1, -1, ~std::uint64_t{0}},
        {"-0", 0, 0, 0},
        {"0009", 9, 9, 9},
        {"3000000000", 3000000000, int_max, 3000000000},
        {"-3000000000", -3000000000, int_min, std::uint64_t{0} - 3000000000},
        {"9223372036854775807", int64_max, int_max, 9223372036854775807u},
        {"9223372036854775808", int64_max, int_max, 9223372036854775808u},
        {"-9223372036854775808", int64_min, int_min, 9223372036854775808u},
        {"18446744073709551615", int64_max, int_max, 18446744073709551615u},
        {"18446744073709551616", int64_max, int_max, 0},                  // 2^64
        {"36893488147419103233", int64_max, int_max, 1},                  // 2^65 + 1
        {"-18446744073709551617", int64_min, int_min, ~std::uint64_t{0}}, // -(2^64 + 1)
    };
    for (const auto& c : cases) {
        const auto number = parse_whole_number(c.text);
        ASSERT_TRUE(number.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(saturate_int64(*number), c.int64) << c.text;
        EXPECT_EQ(saturate_int(*number), c.int32) << c.text;
        EXPECT_EQ(modulo_2_64(*number), c.modulo) << c.text;
    }
    // These are refused: space alone, a sign with no digits, two signs, space between digits, hex,
    // exponent and fraction forms, trailing letters, and a leading no-break space, which is not
    // ASCII white space.
    for (const char* text : {"", "  ", "+", "-", "+-1", "--1", "1 2", "0x1F", "1e3", "1.0", "12a",
                             "\xc2\xa0"
                             "1"}) {
        EXPECT_FALSE(parse_whole_number(text).has_value()) << '"' << text << '"';
    }
}

} // namespace
} // namespace feltwise
