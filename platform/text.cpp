/*
 * ASCII-only text helpers and a reader of whole numbers. parse_whole_number makes one pass that
 * records the sign, the magnitude with an overflow flag, and the value modulo 2^64.
 * saturate_int64, saturate_int and modulo_2_64 read that same WholeNumber in different ways, and
 * parse_plain_int builds a strict int parser from them. Case and space tests ignore the locale and
 * change only ASCII letters.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <limits>

namespace feltwise {

bool is_ascii_space(char c) {
    // Exactly these six characters count as space; non-ASCII spaces are not recognised.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        c = ascii_lower(c);
    }
    return text;
}

std::string ascii_upper(std::string text) {
    for (char& c : text) {
        c = ascii_upper(c);
    }
    return text;
}

std::string join_texts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += parts[i];
    }
    return text;
}

std::optional<WholeNumber> parse_whole_number(std::string_view raw) {
    const std::string_view text = trim_space(raw);
    std::size_t i = 0;
    WholeNumber number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    // Empty text, or a sign with nothing after it, is not a number.
    if (i == text.size()) {
        return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Unsigned arithmetic wraps by language rule, so `wrapped` holds the value modulo 2^64
        // however many digits there are.
        number.wrapped = number.wrapped * 10 + digit;
        // This test runs before magnitude * 10 + digit could pass 2^64 - 1. Once `overflow` is
        // set, `magnitude` stays at its last value that fit. "18446744073709551616" (2^64)
        // overflows on its final digit, and later characters are still checked, so
        // "99999999999999999999x" is refused.
        if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            number.overflow = true;
        } else if (!number.overflow) {
            number.magnitude = number.magnitude * 10 + digit;
        }
    }
    return number;
}

std::int64_t saturate_int64(const WholeNumber& number) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (number.negative) {
        // "-9223372036854775808" has magnitude 2^63, above int64's maximum, and correctly gives
        // int64's minimum through this branch.
        if (number.overflow || number.magnitude > max) {
            return std::numeric_limits<std::int64_t>::min();
        }
        // Here the magnitude is at most int64's maximum, so the negation cannot overflow.
        return -static_cast<std::int64_t>(number.magnitude);
    }
    if (number.overflow || number.magnitude > max) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(number.magnitude);
}

int saturate_int(const WholeNumber& number) {
    // Values are clamped into int's range: "-3000000000" gives INT_MIN.
    return static_cast<int>(std::clamp<std::int64_t>(
        saturate_int64(number), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::uint64_t modulo_2_64(const WholeNumber& number) {
    // Two's-complement negation of `wrapped`: "-1" gives 2^64 - 1.
    return number.negative ? ~number.wrapped + 1 : number.wrapped;
}

std::optional<int> parse_plain_int(std::string_view text) {
    // Stricter than parse_whole_number: empty text, a leading "+" and surrounding space are
    // refused, while "-0" (giving 0) and leading zeros such as "007" are accepted.
    if (text.empty() || text.front() == '+' || text != trim_space(text)) {
        return std::nullopt;
    }
    const auto number = parse_whole_number(text);
    // A value outside int's range is detected because clamping it changes it: "2147483648"
    // saturates to INT_MAX, which differs from its int64 value.
    if (!number || saturate_int(*number) != saturate_int64(*number)) {
        return std::nullopt; // no number, or one beyond int's range
    }
    return saturate_int(*number);
}

} // namespace feltwise
