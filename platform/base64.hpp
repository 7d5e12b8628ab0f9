#pragma once
// Standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /", "=" padding, no line breaks), used to
// put image bytes into JSON requests.

#include <string>
#include <string_view>

namespace feltwise {

// Base64 text of `bytes`: four characters for every three bytes, the last group padded with "=".
std::string base64_encode(std::string_view bytes);

// The bytes of strict Base64 `text`: its length is a multiple of four, only alphabet characters
// and at most two trailing "=" appear, and the unused bits of the last group are zero. Anything
// else (white space and line breaks included) fails with an InputError.
std::string base64_decode(std::string_view text);

} // namespace feltwise
