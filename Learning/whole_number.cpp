/*
 * Parses trimmed text as an optional sign and decimal digits, recording the exact magnitude with
 * an overflow flag and, beside it, the value wrapped modulo 2^64. The helpers then turn one parse
 * into a saturated int64 or int, or a 64-bit residue.
 */
#include "Learning/whole_number.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <limits>

namespace feltwise::engine {

std::optional<WholeNumber> parse_whole_number(std::string_view raw) {
    const std::string_view text = trim_space(raw);
    std::size_t i = 0;
    WholeNumber number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    // Empty text or a lone sign has no digits and is rejected.
    if (i == text.size()) {
        return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // The wrapped value keeps accumulating after overflow, since unsigned arithmetic drops the
        // high bits.
        number.wrapped = number.wrapped * 10 + digit;
        // Tested before multiplying: a magnitude of 1844674407370955161 followed by the digit 6
        // exceeds (2^64-1-6)/10, so it sets overflow. The magnitude then stays frozen.
        if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            number.overflow = true;
        } else if (!number.overflow) {
            number.magnitude = number.magnitude * 10 + digit;
        }
    }
    return number;
}

// Values beyond the 64-bit range keep their sign at the range's end: they fail every range
// test the same way the exact value would.
std::int64_t saturate_int64(const WholeNumber& number) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (number.negative) {
        if (number.overflow || number.magnitude > max) {
            return std::numeric_limits<std::int64_t>::min();
        }
        // A magnitude of exactly 2^63 is above max, so it takes the branch above and gives the
        // minimum directly.
        return -static_cast<std::int64_t>(number.magnitude);
    }
    if (number.overflow || number.magnitude > max) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(number.magnitude);
}

std::uint64_t modulo_2_64(const WholeNumber& number) {
    // Negation is done as two's complement, so "-1" gives 2^64-1.
    return number.negative ? ~number.wrapped + 1 : number.wrapped;
}

int saturate_int(const WholeNumber& number) {
    return static_cast<int>(std::clamp<std::int64_t>(
        saturate_int64(number), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace feltwise::engine
