#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace feltwise {
namespace {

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

TEST(Text, PlainIntTakesWholeDecimalTextsInRange) {
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"0", 0},
        {"42", 42},
        {"-3", -3},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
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

} // namespace
} // namespace feltwise
