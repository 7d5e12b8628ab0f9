#pragma once
// Writes ordered_json in the two forms the outputs of the system require. Key order is kept,
// non-ASCII text is written as it is (UTF-8), and reals follow format_real.
//
// dump_pretty: two-space indentation, one member or element per line, ": " after keys,
//   "[]" and "{}" for empty containers. Used for JSON written for people.
// dump_line:   one line, ", " between members and elements, ": " after keys. Used for webhook
//   bodies.

#include <nlohmann/json.hpp>

#include <string>

namespace feltwise {

using ordered_json = nlohmann::ordered_json;

std::string dump_pretty(const ordered_json& value);

std::string dump_line(const ordered_json& value);

// A JSON value as a text line writes it: a text as it is, any other value in the one-line form
// (so a real follows format_real).
std::string value_text(const ordered_json& value);

// A JSON string literal (with quotes) for text, escaping quotes, backslashes and control
// characters; other characters are kept as they are.
std::string json_quote(const std::string& text);

} // namespace feltwise
