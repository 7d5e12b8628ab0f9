/*
 * Turns doubles into text and rounds them to two decimals. format_real takes the shortest
 * round-trip digits in scientific form from std::to_chars and lays them out in fixed or scientific
 * notation. round_percent rounds by printing with "%.2f" and reading the text back with strtod.
 */
#include "real_format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace feltwise {

std::string format_real(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }

    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    std::array<char, 64> buf{};
    // Scientific form with no precision gives the shortest digits that read back as the same
    // double: 1234.5 gives "1.2345e+03" and 0.0 gives "0e+00". 64 bytes hold any such text.
    auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<size_t>(res.ptr - buf.data()));

    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exponent = 0;
    // The '+' is skipped because from_chars accepts only a leading minus sign.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0),
                    sci.data() + sci.size(), exponent);
    const int n = static_cast<int>(digits.size());

    if (exponent >= -4 && exponent < 16) {
        // 0.00012 has digits "12" and exponent -4, so "0." plus three zeros plus "12" gives
        // "0.00012".
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else if (exponent + 1 >= n) {
            out += digits;
            out.append(static_cast<size_t>(exponent + 1 - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<size_t>(exponent + 1));
            out.push_back('.');
            out += digits.substr(static_cast<size_t>(exponent + 1));
        }
        return out;
    }

    // A single digit has no point, so 1e-05 stays "1e-05" while 1.5e20 gives "1.5e+20". %02d pads
    // the exponent to two digits, and an exponent of 300 is written in full.
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out += digits.substr(1);
    }
    std::array<char, 16> exp_buf{};
    std::snprintf(exp_buf.data(), exp_buf.size(), "e%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    out += exp_buf.data();
    return out;
}

double round_percent(double value) {
    if (!std::isfinite(value)) {
        return value;
    }
    // glibc prints the exact binary value rounded half to even; reading that text back gives
    // the nearest double to the two-decimal result.
    std::array<char, 400> buf{};
    // The largest double written with "%.2f" has 309 integer digits plus a sign, a point and two
    // decimals, which fits in 400 bytes.
    std::snprintf(buf.data(), buf.size(), "%.2f", value);
    return std::strtod(buf.data(), nullptr);
}

} // namespace feltwise
