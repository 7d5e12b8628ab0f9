#pragma once
// Strict text decoders for input files: UTF-8 (with or without a leading byte-order mark),
// Windows-1257 (Baltic) and Windows-1252 (Western), each giving UTF-8 text.
//
// Strict means the whole input must decode: a malformed UTF-8 sequence (bad start or
// continuation byte, truncated sequence, overlong form, surrogate, code point above U+10FFFF) or
// a byte that the code page leaves undefined is a failure, reported with a description that
// names the byte and its position. The two code-page tables are our own and leave undefined
// exactly the bytes Microsoft's tables leave undefined:
//   Windows-1257: 0x81 0x83 0x88 0x8A 0x8C 0x90 0x98 0x9A 0x9C 0x9F 0xA1 0xA5
//   Windows-1252: 0x81 0x8D 0x8F 0x90 0x9D

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise {

struct DecodeResult {
    std::optional<std::string> text; // the UTF-8 text, when the input decoded
    std::string error;               // the decoder's description of the failure otherwise
};

// UTF-8; with skip_bom a leading EF BB BF is dropped.
DecodeResult decode_utf8(std::string_view bytes, bool skip_bom);
DecodeResult decode_cp1257(std::string_view bytes);
DecodeResult decode_cp1252(std::string_view bytes);

// Decodes with the encoding of that name: "utf-8-sig", "utf-8", "cp1257" or "cp1252". An
// unknown name gives a failure saying so.
DecodeResult decode_text(std::string_view bytes, std::string_view encoding);

// The code point of a single-byte code page for `byte`, or no value when undefined there.
std::optional<char32_t> cp1257_code_point(unsigned char byte);
std::optional<char32_t> cp1252_code_point(unsigned char byte);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed
// part, as Unicode recommends); valid text comes back unchanged. For messages that quote raw
// input and must still be valid UTF-8 inside JSON.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

} // namespace feltwise
