/*
 * Turns input bytes into UTF-8 text. A shared validator walks UTF-8 one sequence at a time. A
 * templated loop maps each byte of a single-byte code page through a lookup that consults a 128-
 * or 32-entry table, and writes every code point with append_utf8. decode_utf8 only validates and
 * then copies the input, since valid UTF-8 is already its own output, while to_valid_utf8 uses the
 * same validator to splice in U+FFFD instead of failing. decode_text dispatches on an exact
 * encoding name, and every failure text comes from byte_failure, so all share one form.
 */
#include "platform/text_codecs.hpp"

#include <array>
#include <cstdio>

namespace feltwise {
namespace {

// 0 marks a byte the code page leaves undefined (U+0000 itself is only ever byte 0x00, which
// is outside these upper halves).
using UpperHalf = std::array<char32_t, 128>;

// clang-format off
// Windows-1257, bytes 0x80 to 0xFF.
constexpr UpperHalf CP1257_UPPER = {
    // 0x80
    0x20AC, 0, 0x201A, 0, 0x201E, 0x2026, 0x2020, 0x2021,
    0, 0x2030, 0, 0x2039, 0, 0x00A8, 0x02C7, 0x00B8,
    // 0x90
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0, 0x2122, 0, 0x203A, 0, 0x00AF, 0x02DB, 0,
    // 0xA0
    0x00A0, 0, 0x00A2, 0x00A3, 0x00A4, 0, 0x00A6, 0x00A7,
    0x00D8, 0x00A9, 0x0156, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00C6,
    // 0xB0
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00F8, 0x00B9, 0x0157, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00E6,
    // 0xC0
    0x0104, 0x012E, 0x0100, 0x0106, 0x00C4, 0x00C5, 0x0118, 0x0112,
    0x010C, 0x00C9, 0x0179, 0x0116, 0x0122, 0x0136, 0x012A, 0x013B,
    // 0xD0
    0x0160, 0x0143, 0x0145, 0x00D3, 0x014C, 0x00D5, 0x00D6, 0x00D7,
    0x0172, 0x0141, 0x015A, 0x016A, 0x00DC, 0x017B, 0x017D, 0x00DF,
    // 0xE0
    0x0105, 0x012F, 0x0101, 0x0107, 0x00E4, 0x00E5, 0x0119, 0x0113,
    0x010D, 0x00E9, 0x017A, 0x0117, 0x0123, 0x0137, 0x012B, 0x013C,
    // 0xF0
    0x0161, 0x0144, 0x0146, 0x00F3, 0x014D, 0x00F5, 0x00F6, 0x00F7,
    0x0173, 0x0142, 0x015B, 0x016B, 0x00FC, 0x017C, 0x017E, 0x02D9,
};

// Windows-1252, bytes 0x80 to 0x9F; 0xA0 to 0xFF are the Latin-1 code points.
constexpr std::array<char32_t, 32> CP1252_C1 = {
    // 0x80
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    // 0x90
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};
// clang-format on

std::string hex_byte(unsigned char byte) {
    // Eight bytes hold "0x", two hex digits and the terminator, so the output is never cut.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

// The position is the byte offset in the whole input, counting any byte-order mark that
// decode_utf8 skipped.
std::string byte_failure(unsigned char byte, std::size_t position, const char* what) {
    return "byte " + hex_byte(byte) + " at position " + std::to_string(position) + ": " + what;
}

template <typename Lookup>
DecodeResult decode_single_byte(std::string_view bytes, Lookup lookup, const char* name) {
    DecodeResult result;
    std::string out;
    // A byte above 0x7F grows to two or three UTF-8 bytes, so this reservation is a lower bound
    // and the string still grows as needed.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const std::optional<char32_t> code_point = lookup(byte);
        // Decoding stops at the first undefined byte with result.text left empty, so a caller gets
        // either the whole text or an error, never a partial text.
        if (!code_point) {
            result.error = byte_failure(byte, i, "undefined in ") + name;
            return result;
        }
        append_utf8(out, *code_point);
    }
    result.text = std::move(out);
    return result;
}

} // namespace

// Picks the shortest form by range. For example, U+03A9 (at least 0x80, below 0x800) gives
// 0xC0|(0x3A9>>6) = 0xCE, then 0x80|(0x3A9&0x3F) = 0xA9. No check here refuses surrogates or
// values above U+10FFFF, so the header's limits are the caller's to keep.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::optional<char32_t> cp1257_code_point(unsigned char byte) {
    // ASCII bytes map to themselves; only the upper half goes through the table, where 0 means
    // undefined.
    if (byte < 0x80) {
        return byte;
    }
    const char32_t code_point = CP1257_UPPER[byte - 0x80];
    return code_point == 0 ? std::nullopt : std::optional<char32_t>(code_point);
}

std::optional<char32_t> cp1252_code_point(unsigned char byte) {
    // Only 0x80 to 0x9F differ from Latin-1, so every other byte is its own code point.
    if (byte < 0x80 || byte >= 0xA0) {
        return byte;
    }
    const char32_t code_point = CP1252_C1[byte - 0x80];
    return code_point == 0 ? std::nullopt : std::optional<char32_t>(code_point);
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is ill-formed; then `valid`
// is the length of its longest well-formed prefix (at least 1 byte is consumed by callers) and
// `reason` says what went wrong. Follows the well-formed byte sequences of Unicode (table 3-7):
// the second byte's range depends on the first so that overlong forms, surrogates and code
// points above U+10FFFF are refused.
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t& valid,
                            std::string& reason) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    if (first < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so the two-byte range starts at
    // 0xC2. 0x80 to 0xC1 and 0xF5 and above fall to the invalid-start branch.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        // After E0 the second byte must be A0..BF, which refuses overlong three-byte forms; after
        // ED it must be 80..9F, which refuses surrogates. F0 and F4 below do the same for overlong
        // four-byte forms and for code points above U+10FFFF.
        if (first == 0xE0) {
            low = 0xA0;
        } else if (first == 0xED) {
            high = 0x9F;
        }
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) {
            low = 0x90;
        } else if (first == 0xF4) {
            high = 0x8F;
        }
    } else {
        valid = 1;
        reason = byte_failure(first, i, "invalid start byte");
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A truncated sequence reports k, the number of bytes present that were well formed so
        // far.
        if (i + k >= bytes.size()) {
            valid = k;
            reason = byte_failure(first, i, "unexpected end of data");
            return 0;
        }
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        // Only the second byte has a range that depends on the first; the later ones are plain
        // continuation bytes 80..BF.
        const unsigned char min = k == 1 ? low : 0x80;
        const unsigned char max = k == 1 ? high : 0xBF;
        if (next < min || next > max) {
            // For example, in E2 82 41 the third byte is out of range, so valid is 2:
            // to_valid_utf8 replaces E2 82 with one U+FFFD and then keeps 41.
            valid = k;
            reason = byte_failure(first, i, "invalid continuation byte ") + hex_byte(next);
            return 0;
        }
    }
    return length;
}

} // namespace

DecodeResult decode_utf8(std::string_view bytes, bool skip_bom) {
    DecodeResult result;
    std::size_t start = 0;
    // No length test is needed: substr of a shorter input just compares unequal, so "EF BB" alone
    // is validated and fails as an unfinished sequence.
    if (skip_bom && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        start = 3;
    }
    std::size_t i = start;
    while (i < bytes.size()) {
        std::size_t valid = 0;
        const std::size_t length = sequence_length(bytes, i, valid, result.error);
        if (length == 0) {
            return result;
        }
        i += length;
    }
    // Validation passed, so the bytes after the mark are copied unchanged; an empty input gives an
    // empty text, not a failure.
    result.text = std::string(bytes.substr(start));
    return result;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    std::string reason;
    while (i < bytes.size()) {
        std::size_t valid = 0;
        const std::size_t length = sequence_length(bytes, i, valid, reason);
        // valid is at least 1 whenever the length is 0, so the loop always advances.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += valid;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

DecodeResult decode_cp1257(std::string_view bytes) {
    return decode_single_byte(bytes, cp1257_code_point, "Windows-1257");
}

DecodeResult decode_cp1252(std::string_view bytes) {
    return decode_single_byte(bytes, cp1252_code_point, "Windows-1252");
}

DecodeResult decode_text(std::string_view bytes, std::string_view encoding) {
    // Names are matched exactly and in letter case, so "UTF-8" or "CP1252" counts as an unknown
    // encoding.
    if (encoding == "utf-8-sig") {
        return decode_utf8(bytes, true);
    }
    if (encoding == "utf-8") {
        return decode_utf8(bytes, false);
    }
    if (encoding == "cp1257") {
        return decode_cp1257(bytes);
    }
    if (encoding == "cp1252") {
        return decode_cp1252(bytes);
    }
    DecodeResult result;
    result.error = "unknown encoding " + std::string(encoding);
    return result;
}

} // namespace feltwise
