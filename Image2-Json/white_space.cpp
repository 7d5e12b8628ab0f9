#include "Image2-Json/white_space.hpp"

#include <cstdint>

namespace feltwise::readers {

namespace {

bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the white-space character that starts at `pos`, 0 when there is none.
size_t white_space_at(std::string_view text, size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        return is_white_space(b0) ? 1 : 0;
    }
    size_t length = 0;
    uint32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        c = b0 & 0x1Fu;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        c = b0 & 0x0Fu;
    } else {
        return 0; // four-byte characters hold no white space
    }
    if (pos + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[pos + k]);
        if (!is_continuation(b)) {
            return 0;
        }
        c = c << 6 | (b & 0x3Fu);
    }
    const uint32_t smallest = length == 2 ? 0x80 : 0x800; // overlong forms are not characters
    return c >= smallest && is_white_space(c) ? length : 0;
}

} // namespace

std::string strip_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t length = white_space_at(text, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character (at most three bytes back).
        size_t start = end - 1;
        while (start > begin && end - start < 3 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const size_t length = white_space_at(text, start);
        if (length == 0 || start + length != end) {
            break;
        }
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace feltwise::readers
