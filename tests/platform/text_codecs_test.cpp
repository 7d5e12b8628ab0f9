/*
 * Checks the text decoders against fixed byte strings. decode_utf8 and the code-page decoders
 * return a DecodeResult whose text is set on success; otherwise its error names the first bad byte
 * and its offset. decode_text picks a decoder by encoding name. to_valid_utf8 repairs bytes
 * instead of refusing them, and each repaired output is passed back through decode_utf8, so repair
 * and validation are checked against each other.
 */
#include "platform/text_codecs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace feltwise {
namespace {

// The second argument of decode_utf8 asks it to drop one leading byte order mark. Text without a
// mark passes unchanged either way, and an empty input yields a present, empty text rather than an
// error.
TEST(TextCodecs, Utf8KeepsValidTextAndSkipsTheByteOrderMarkOnlyWhenAsked) {
    const std::string text =
        "{\"hero\": \"As Kd\", \"note\": \"\xC4\x85\xC5\xBE \xE2\x82\xAC \xF0\x9F\x82\xA1\"}";
    const std::string with_bom = "\xEF\xBB\xBF" + text;
    EXPECT_EQ(decode_utf8(text, false).text, text);
    EXPECT_EQ(decode_utf8(text, true).text, text);
    EXPECT_EQ(decode_utf8(with_bom, true).text, text);
    // Plain UTF-8 keeps the mark as U+FEFF.
    EXPECT_EQ(decode_utf8(with_bom, false).text, with_bom);
    // The encoding name "utf-8-sig" behaves like decode_utf8 with the mark skipped.
    EXPECT_EQ(decode_text(with_bom, "utf-8-sig").text, text);
    EXPECT_EQ(decode_utf8("", true).text, "");
}

// Each error names the byte that starts the broken sequence and that byte's offset, and also names
// a later byte when that byte breaks the sequence. Lead bytes 0xC0, 0xC1 and 0xF5 upward can never
// start a sequence. The leads 0xE0, 0xF0, 0xED and 0xF4 narrow the range allowed for their second
// byte, so overlong forms, surrogates and values past the Unicode range fail at that byte.
TEST(TextCodecs, Utf8RefusesEveryMalformedSequenceNamingByteAndPosition) {
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"ab\x81", "byte 0x81 at position 2: invalid start byte"},
        {"\xC0\xAF", "byte 0xC0 at position 0: invalid start byte"}, // overlong "/"
        {"\xC1\xBF", "byte 0xC1 at position 0: invalid start byte"},
        {"\xE0\x80\xAF", "byte 0xE0 at position 0: invalid continuation byte 0x80"}, // overlong
        {"\xF0\x8F\xBF\xBF", "byte 0xF0 at position 0: invalid continuation byte 0x8F"},
        {"x\xED\xA0\x80", "byte 0xED at position 1: invalid continuation byte 0xA0"}, // surrogate
        {"\xF4\x90\x80\x80", "byte 0xF4 at position 0: invalid continuation byte 0x90"},
        {"\xF5\x80\x80\x80", "byte 0xF5 at position 0: invalid start byte"},
        {"\xFF", "byte 0xFF at position 0: invalid start byte"},
        {"\xC4", "byte 0xC4 at position 0: unexpected end of data"},
        {"ok \xE2\x82", "byte 0xE2 at position 3: unexpected end of data"},
        {"\xC4"
         "A",
         "byte 0xC4 at position 0: invalid continuation byte 0x41"},
    };
    // A refusal leaves the optional text empty, which an empty input never does, so a refusal and
    // an empty file stay distinguishable.
    for (const auto& c : cases) {
        const DecodeResult result = decode_utf8(c.bytes, false);
        EXPECT_FALSE(result.text.has_value()) << c.error;
        EXPECT_EQ(result.error, c.error);
    }
    // Limits that are still well formed.
    for (const std::string good : {"\xED\x9F\xBF", "\xEE\x80\x80", "\xF4\x8F\xBF\xBF",
                                   "\xF0\x90\x80\x80", "\xE0\xA0\x80", "\xC2\x80"}) {
        EXPECT_EQ(decode_utf8(good, false).text, good);
    }
}

// Each replacement is three bytes. In the last case the surrogate lead 0xED is refused at its
// second byte, so 0xED alone becomes one replacement. The two bytes after it, no longer inside a
// sequence, become one replacement each: three in all after the intact four-byte character.
TEST(TextCodecs, IllFormedPartsAreReplacedToMakeValidText) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain \xC5\xBD", "plain \xC5\xBD"},
        {"a\xFF\xFE"
         "b",
         "a" + replacement + replacement + "b"},
        // A truncated sequence is one replacement; the byte that broke it starts afresh.
        {"\xE2\x82"
         "A",
         replacement + "A"},
        {"\xE2\x82", replacement},
        {"\xF0\x9F\x82\xA1\xED\xA0\x80",
         "\xF0\x9F\x82\xA1" + replacement + replacement + replacement},
        {"", ""},
    };
    // Feeding the repaired text back into the strict decoder checks that repair never leaves a
    // sequence the decoder would refuse.
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out);
        EXPECT_TRUE(decode_utf8(to_valid_utf8(c.in), false).text.has_value());
    }
}

// All 256 byte values are checked, so any entry wrongly added to or dropped from a table fails
// here. Bytes below 0x80 must map to the same code point in both pages.
TEST(TextCodecs, CodePagesLeaveUndefinedExactlyTheListedBytes) {
    const std::set<int> cp1257_undefined = {0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90,
                                            0x98, 0x9A, 0x9C, 0x9F, 0xA1, 0xA5};
    const std::set<int> cp1252_undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        EXPECT_EQ(!cp1257_code_point(b).has_value(), cp1257_undefined.count(byte) == 1) << byte;
        EXPECT_EQ(!cp1252_code_point(b).has_value(), cp1252_undefined.count(byte) == 1) << byte;
        if (byte < 0x80) {
            EXPECT_EQ(cp1257_code_point(b), static_cast<char32_t>(byte));
            EXPECT_EQ(cp1252_code_point(b), static_cast<char32_t>(byte));
        }
    }
}

// A zero in this table stands for a byte the page leaves undefined, matching value_or(0) below.
TEST(TextCodecs, CodePagesMapTheirLettersToUnicode) {
    const struct {
        unsigned char byte;
        char32_t cp1257;
        char32_t cp1252;
    } cases[] = {
        {0x80, 0x20AC, 0x20AC}, {0x8A, 0, 0x0160},      {0x9F, 0, 0x0178},
        {0xA8, 0x00D8, 0x00A8}, {0xC0, 0x0104, 0x00C0}, {0xC8, 0x010C, 0x00C8},
        {0xD0, 0x0160, 0x00D0}, {0xDE, 0x017D, 0x00DE}, {0xE0, 0x0105, 0x00E0},
        {0xE8, 0x010D, 0x00E8}, {0xEB, 0x0117, 0x00EB}, {0xF0, 0x0161, 0x00F0},
        {0xF8, 0x0173, 0x00F8}, {0xFB, 0x016B, 0x00FB}, {0xFE, 0x017E, 0x00FE},
        {0xFF, 0x02D9, 0x00FF}, {0x8D, 0x00A8, 0},      {0x8E, 0x02C7, 0x017D},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp1257_code_point(c.byte).value_or(0), c.cp1257) << int(c.byte);
        EXPECT_EQ(cp1252_code_point(c.byte).value_or(0), c.cp1252) << int(c.byte);
    }
}

// ASCII bytes come through unchanged, and each letter byte above 0x7F becomes a two-byte UTF-8
// sequence.
TEST(TextCodecs, BalticTextDecodesFromWindows1257) {
    // "Žaidėjas ąčęėįšųūž" written in Windows-1257.
    const std::string bytes = "\xDE"
                              "aid\xEBjas \xE0\xE8\xE6\xEB\xE1\xF0\xF8\xFB\xFE";
    const DecodeResult result = decode_text(bytes, "cp1257");
    ASSERT_TRUE(result.text.has_value()) << result.error;
    EXPECT_EQ(*result.text, "\xC5\xBD"
                            "aid\xC4\x97jas "
                            "\xC4\x85\xC4\x8D\xC4\x99\xC4\x97\xC4\xAF\xC5\xA1\xC5\xB3\xC5\xAB"
                            "\xC5\xBE");
    // The same bytes are not UTF-8.
    EXPECT_FALSE(decode_text(bytes, "utf-8").text.has_value());
}

// Code-page errors follow the UTF-8 format: they name the byte, its offset and the page. The same
// byte can be undefined in one page and defined in the other.
TEST(TextCodecs, UndefinedBytesFailWithTheirPositionAndCodePage) {
    EXPECT_EQ(decode_cp1257("ab\x90").error, "byte 0x90 at position 2: undefined in Windows-1257");
    EXPECT_EQ(decode_cp1252("\x9D").error, "byte 0x9D at position 0: undefined in Windows-1252");
    EXPECT_FALSE(decode_cp1257("\xA5").text.has_value());
    // 0xA5 is the yen sign in Windows-1252.
    EXPECT_EQ(decode_cp1252("\xA5").text, "\xC2\xA5");
    // An unrecognised encoding name is reported as such rather than handled by some default
    // decoder.
    EXPECT_EQ(decode_text("x", "latin-9").error, "unknown encoding latin-9");
}

} // namespace
} // namespace feltwise
