#pragma once
// Whole decimal numbers as the command lines read them from option values and JSON texts.
//
// Grammar: optional surrounding whitespace, an optional sign, one or more decimal digits (no
// hexadecimal, no octal). Values beyond 64 bits are kept as their sign, an overflow mark and the
// magnitude modulo 2^64, so that range tests fail as the exact value would and a seed can take
// any whole number.

#include <cstdint>
#include <optional>
#include <string_view>

namespace feltwise::engine {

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

} // namespace feltwise::engine
