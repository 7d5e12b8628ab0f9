#pragma once
// Text of real numbers in every output of the system (JSON, text lines, webhook bodies).
//
// format_real gives the shortest decimal text that reads back as the same double, in the
// familiar form: fixed notation for decimal exponents -4 to 15 ("50.0", "0.0001",
// "123456789.0"), scientific otherwise ("1e-05", "1e+16", "1.5e+20"), always with a point or
// an exponent. Non-finite values are written "NaN", "Infinity" and "-Infinity".
//
// round_percent rounds the exact binary value of a double to two decimals with halves to even,
// the way glibc's "%.2f" does: 0.125 gives 0.12, 0.375 gives 0.38, and 2.675 (stored just below)
// gives 2.67.

#include <string>

namespace feltwise {

std::string format_real(double value);

double round_percent(double value);

} // namespace feltwise
