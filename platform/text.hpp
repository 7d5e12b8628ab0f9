#pragma once
// ASCII white space and letter case: the rules every component applies to texts from command
// lines, settings files, protocol headers and OCR, whatever the process's locale is (Qt sets
// one from the environment). Bytes outside ASCII are left as they are.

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

// A decimal integer with nothing around it ("42", "-3"); no value for any other text ("+1",
// " 1", "1x", "") or for one outside int's range.
std::optional<int> parse_plain_int(std::string_view text);

} // namespace feltwise
