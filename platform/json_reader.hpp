#pragma once
// The one reader of JSON text that comes from outside (vendor replies and the text inside them,
// settings and configuration files, typed-in hand descriptions). Before building the document it
// walks the text once with a streaming parser and refuses, in our own words, what no real input
// holds: nesting past `max_depth`, an object with more than `max_members` members or a document
// with more than `max_total_members` (ordered_json looks keys up in a line, so member counts cost
// time with their square), more than `max_total_elements` array elements in all (each costs a
// whole JSON value, many times the bytes of "0,"), text longer than
// `max_bytes`, and numbers outside the range of a double. The walk keeps no stack of its own
// beyond one counter per open object and one bit per open container, so hostile depth cannot
// exhaust the machine stack.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace feltwise::json {

using ordered_json = nlohmann::ordered_json;

struct Limits {
    std::size_t max_bytes = 16u << 20;
    std::size_t max_depth = 1000;
    std::size_t max_members = 1000;           // in one object
    std::size_t max_total_members = 100000;   // in the whole document
    std::size_t max_total_elements = 1000000; // array elements in the whole document
};

// Parses `text` as one JSON value. Throws feltwise::JsonParseError whose message says what is
// wrong: for syntax errors the parser's description of the place ("syntax error while parsing
// value - invalid literal; last read: 'x'"), otherwise one of "nesting deeper than N levels",
// "an object with more than N members", "more than N object members in all", "more than N array
// elements in all", "text longer than N bytes", "number out of range: '1e999'".
ordered_json parse(std::string_view text, const Limits& limits = {});

} // namespace feltwise::json
