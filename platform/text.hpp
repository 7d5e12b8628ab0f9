#pragma once
// ASCII white space and letter case: the rules every component applies to texts from command
// lines, settings files, protocol headers and OCR, whatever the process's locale is (Qt sets
// one from the environment). Bytes outside ASCII are left as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise {

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_ascii_space(char c);

// `text` without the ASCII white space at either end (a view into `text`).
std::string_view trim_space(std::string_view text);

// `text` with A-Z turned to a-z, and the other way round; the same for one character.
std::string ascii_lower(std::string text);
std::string ascii_upper(std::string text);
char ascii_lower(char c);
char ascii_upper(char c);

// The parts joined by `separator` ("a, b, c"); no parts give "".
std::string join_texts(const std::vector<std::string>& parts, std::string_view separator);

// Whole decimal numbers, the one reader of integers in texts. The grammar: ASCII white space
// around, an optional sign, one or more decimal digits (no hexadecimal, no octal). Values beyond
// 64 bits are kept as their sign, an overflow mark and the magnitude modulo 2^64, so that range
// tests fail as the exact value would and a seed can take any whole number.
struct WholeNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;     // the magnitude does not fit in 64 bits
    std::uint64_t wrapped = 0; // the magnitude modulo 2^64
};

std::optional<WholeNumber> parse_whole_number(std::string_view raw);

// The value as an int64; values beyond the range keep their sign at the range's end.
std::int64_t saturate_int64(const WholeNumber& number);

// The value as an int, saturated the same way.
int saturate_int(const WholeNumber& number);

// The value modulo 2^64 (negative values wrap around), as a seed takes it.
std::uint64_t modulo_2_64(const WholeNumber& number);

// The strict form, for names and fields with nothing around the number: a whole number without
// white space or plus sign ("42", "-3"); no value for any other text ("+1", " 1", "1x", "") or
// for one outside int's range.
std::optional<int> parse_plain_int(std::string_view text);

} // namespace feltwise
