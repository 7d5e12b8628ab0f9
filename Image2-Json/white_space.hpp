#pragma once
// Removing surrounding white space from texts that come from people or models (a model's reply,
// a key typed into config.json). White space is the Unicode set: ASCII space, tab, line feed,
// vertical tab, form feed, carriage return, the separators U+001C to U+001F, U+0085, no-break
// space U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000, each read
// from its UTF-8 form. Bytes that are not valid UTF-8 are kept.

#include <string>
#include <string_view>

namespace feltwise::readers {

std::string strip_white_space(std::string_view text);

} // namespace feltwise::readers
