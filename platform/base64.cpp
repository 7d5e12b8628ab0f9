/*
 * Converts between bytes and standard padded Base64 text. The alphabet string drives encoding by
 * index. A 256-entry table built from it at compile time drives decoding, with -1 marking every
 * byte outside the alphabet, "=" included. Decoding refuses anything not in strict form rather
 * than skipping it.
 */
#include "platform/base64.hpp"

#include "platform/errors.hpp"

#include <array>
#include <cstdint>

namespace feltwise {

namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each alphabet character, -1 for every other byte.
constexpr std::array<int8_t, 256> decode_table() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr auto DECODE = decode_table();

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit group, read as unsigned so that bytes above 0x7F do not
        // sign-extend; the group is then cut into four 6-bit alphabet indexes.
        const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                   << 8 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
        out += ALPHABET[group >> 18 & 63];
        out += ALPHABET[group >> 12 & 63];
        out += ALPHABET[group >> 6 & 63];
        out += ALPHABET[group & 63];
    }
    // One or two bytes remain here: "Ma" gives the group 0x4D6100, whose first three indexes 19,
    // 22 and 4 give "TWE", then one "=".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += ALPHABET[group >> 18 & 63];
        out += ALPHABET[group >> 12 & 63];
        out += rest == 2 ? ALPHABET[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        throw InputError("Invalid Base64: length " + std::to_string(text.size()) +
                         " is not a multiple of 4.");
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // "=" is allowed only in the third or fourth place of the last group; it still shifts
            // the group so the real bytes stay in their places.
            if (c == '=' && last && k >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const int value = DECODE[static_cast<unsigned char>(c)];
            // A real character after a "=" is refused too, so "AB=C" fails.
            if (value < 0 || padding > 0) {
                throw InputError("Invalid Base64: unexpected character at offset " +
                                 std::to_string(i + k) + ".");
            }
            group = group << 6 | static_cast<uint32_t>(value);
        }
        // One "=" leaves 8 unused low bits, two leave 16, and they must be zero: "TWE=" is
        // accepted, while "TWF=" leaves 0x40 in the low byte and is refused.
        const uint32_t unused_bits = padding == 2 ? 0xFFFFu : padding == 1 ? 0xFFu : 0u;
        if ((group & unused_bits) != 0) {
            throw InputError("Invalid Base64: non-zero padding bits at offset " +
                             std::to_string(i) + ".");
        }
        out += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2) {
            out += static_cast<char>(group >> 8 & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(group & 0xFF);
        }
    }
    return out;
}

} // namespace feltwise
