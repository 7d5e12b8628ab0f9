/*
 * Serialises ordered_json into a string by hand, in an indented or a one-line form chosen by the
 * sign of `indent`. write_value walks objects and arrays in their stored order and hands leaves to
 * write_scalar, which sends reals through format_real and strings through json_quote; keys go
 * through json_quote too. dump_pretty and dump_line differ only in the indent they pass.
 * value_text returns a string's raw text and the one-line form for every other value.
 */
#include "json_writer.hpp"

#include "real_format.hpp"

#include <array>
#include <cstdio>

namespace feltwise {
namespace {

void write_value(std::string& out, const ordered_json& value, int indent, int depth);

// Starts a new line indented by indent * depth spaces, so with indent 2 and depth 3 the line
// starts with six spaces; only the pretty form calls it, so the count is never negative.
void newline(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * depth), ' ');
}

void write_scalar(std::string& out, const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null:
        out += "null";
        break;
    case ordered_json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case ordered_json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case ordered_json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case ordered_json::value_t::number_float:
        out += format_real(value.get<double>());
        break;
    case ordered_json::value_t::string:
        out += json_quote(value.get_ref<const std::string&>());
        break;
    default:
        // Binary and discarded values never occur in our records.
        out += "null";
        break;
    }
}

// indent < 0 selects the one-line form.
void write_value(std::string& out, const ordered_json& value, int indent, int depth) {
    const bool pretty = indent >= 0;
    if (value.is_object()) {
        // Empty containers return before the loop, so the pretty form writes "{}" rather than a
        // brace, a line break and a brace.
        if (value.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                // In the pretty form the comma ends the line and the following line break does the
                // spacing; in the one-line form {"a":1,"b":[2,3]} comes out as {"a": 1, "b": [2,
                // 3]}.
                out += pretty ? "," : ", ";
            }
            first = false;
            if (pretty) {
                // Members sit one level deeper than their object, and the closing brace returns to
                // the object's own depth: a member of a top-level object gets two spaces and the
                // brace none.
                newline(out, indent, depth + 1);
            }
            out += json_quote(key);
            out += ": ";
            // Recursion follows the nesting of the value, with no depth limit of its own.
            write_value(out, member, indent, depth + 1);
        }
        if (pretty) {
            newline(out, indent, depth);
        }
        out.push_back('}');
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += pretty ? "," : ", ";
            }
            first = false;
            if (pretty) {
                newline(out, indent, depth + 1);
            }
            write_value(out, element, indent, depth + 1);
        }
        if (pretty) {
            newline(out, indent, depth);
        }
        out.push_back(']');
    } else {
        write_scalar(out, value);
    }
}

} // namespace

std::string json_quote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Reading bytes as unsigned char makes bytes 0x80 and above compare as large values, so UTF-8
    // sequences pass through unchanged instead of reaching the control-character branch.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                std::array<char, 8> buf{};
                std::snprintf(buf.data(), buf.size(), "\\u%04x", c);
                out += buf.data();
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string dump_pretty(const ordered_json& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

std::string dump_line(const ordered_json& value) {
    std::string out;
    write_value(out, value, -1, 0);
    return out;
}

std::string value_text(const ordered_json& value) {
    // Strings come back without quotes or escapes, so a string and a number with the same text
    // read alike.
    return value.is_string() ? value.get<std::string>() : dump_line(value);
}

} // namespace feltwise
