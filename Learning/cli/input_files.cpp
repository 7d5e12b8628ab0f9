/*
 * Reads the hand description as JSON, from a command-line string or from a file, and requires its
 * root to be an object. Both routes go through parse_json_text. It first refuses deep nesting by
 * counting brackets, then runs the parser and turns its errors into InputError with a code chosen
 * by the caller. A file's bytes are tried against a fixed list of encodings in order.
 * resolve_input_path expands a leading "~" and makes the path absolute with links followed,
 * without requiring that the path exist.
 */
#include "Learning/cli/input_files.hpp"

#include "Learning/error_codes.hpp"
#include "platform/errors.hpp"
#include "platform/json_reader.hpp"
#include "platform/text.hpp"
#include "platform/text_codecs.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace feltwise::engine {
namespace {

namespace fs = std::filesystem;

std::string kind_name(const ordered_json& value) {
    // Signed and unsigned integers are both named "integer"; any type not listed falls to
    // "object".
    switch (value.type()) {
    case ordered_json::value_t::array:
        return "array";
    case ordered_json::value_t::string:
        return "string";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
        return "integer";
    case ordered_json::value_t::number_float:
        return "real";
    case ordered_json::value_t::boolean:
        return "boolean";
    case ordered_json::value_t::null:
        return "null";
    default:
        return "object";
    }
}

ordered_json require_object(ordered_json value) {
    if (!value.is_object()) {
        // A root that parses but is not an object, such as "[1]" or "42", is reported as "got
        // array" or "got integer". It carries the generic code, not the caller's parse code.
        throw InputError("Input JSON root must be an object, got " + kind_name(value) + ".",
                         std::string(UNKNOWN_ERROR_CODE));
    }
    return value;
}

// JSON nested deeper than this is refused before parsing: the parser's stack would overflow
// on deep enough input, and no hand description comes near it.
constexpr int MAX_JSON_DEPTH = 1000;

// Details of the refusal when `text` nests arrays and objects deeper than MAX_JSON_DEPTH
// (brackets inside strings do not count), or "" when it does not.
std::string nesting_refusal(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The bracket that takes depth to 1001 is refused, reported with its one-based byte
            // offset: a text of 1001 '[' is refused at byte 1001. Closing brackets only lower the
            // count, so unbalanced text is left for the parser to report.
            if (++depth > MAX_JSON_DEPTH) {
                return "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) +
                       " levels at byte " + std::to_string(i + 1);
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return "";
}

// Parses JSON text; on failure throws InputError with `prefix` and the parser's details,
// carrying `code`.
ordered_json parse_json_text(const std::string& text, const std::string& prefix, const char* code) {
    if (const std::string refusal = nesting_refusal(text); !refusal.empty()) {
        throw InputError(prefix + refusal, code);
    }
    try {
        return json::parse(text);
    } catch (const JsonParseError& error) {
        throw InputError(prefix + error.what(), code);
    }
}

// The absolute path with every symbolic link replaced by its target, "." and ".." applied in
// order, as realpath does, but also through links whose target does not exist and past parts
// that do not exist (they are kept as written). Gives up on loops after 40 links.
fs::path resolve_links(const fs::path& absolute) {
    const fs::path parts = absolute.relative_path();
    // Path components are consumed from the front. A link's target components go back in front of
    // the rest, so they are resolved before whatever followed the link.
    std::deque<fs::path> pending(parts.begin(), parts.end());
    fs::path result = absolute.root_path();
    int links = 0;
    while (!pending.empty()) {
        const fs::path part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // ".." applies to the result after the links before it have been followed, so it
            // climbs out of a link's target directory.
            result = result.parent_path();
            continue;
        }
        const fs::path candidate = result / part;
        std::error_code error;
        // After 40 links, further links are appended as plain components instead of being
        // followed. A link whose target cannot be read is also kept as written.
        if (links < 40 && fs::is_symlink(fs::symlink_status(candidate, error))) {
            const fs::path target = fs::read_symlink(candidate, error);
            if (!error) {
                ++links;
                const fs::path relative = target.relative_path();
                pending.insert(pending.begin(), relative.begin(), relative.end());
                // A relative target is resolved against the link's own directory, which result
                // still holds; an absolute one restarts from its root. Example: for /a/b with b
                // pointing to ../c, pending becomes "..", "c". The result then climbs from /a to /
                // and ends as /c.
                if (target.is_absolute()) {
                    result = target.root_path();
                }
                continue;
            }
        }
        // A component that is not a link, or does not exist, is appended unchanged and resolution
        // goes on past it.
        result = candidate;
    }
    return result;
}

} // namespace

ordered_json parse_input_json(const std::string& text) {
    return require_object(parse_json_text(text, "Invalid --input-json: ", "INVALID_INPUT_JSON"));
}

std::string resolve_input_path(const std::string& path) {
    std::string expanded = path;
    if (!path.empty() && path.front() == '~') {
        // "~bob/in.json" gives user "bob" and rest "/in.json"; a bare "~" gives an empty user and
        // an empty rest.
        const std::size_t slash = path.find('/');
        const std::string user =
            path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
        std::optional<std::string> home;
        if (user.empty()) {
            // A plain "~" prefers a non-empty HOME and falls back to the current user's password
            // entry. If neither is found, or a named user is unknown, the path stays as written.
            if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
                home = env;
            } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) {
                home = entry->pw_dir;
            }
        } else if (const passwd* entry = ::getpwnam(user.c_str()); entry != nullptr) {
            home = entry->pw_dir;
        }
        if (home) {
            expanded = *home + rest;
        }
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(expanded), error);
    if (error) {
        // When no absolute path can be made, the expanded path is returned without link
        // resolution.
        return expanded;
    }
    return resolve_links(absolute).string();
}

ordered_json load_json_file_with_fallback(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // No code of its own; the path must not choose one by its wording.
        throw InputError("Could not read input file " + path + ": " + std::strerror(errno),
                         std::string(UNKNOWN_ERROR_CODE));
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw InputError("Could not read input file " + path + ": read error",
                         std::string(UNKNOWN_ERROR_CODE));
    }

    static constexpr std::array<std::string_view, 4> ENCODINGS = {"utf-8-sig", "utf-8", "cp1257",
                                                                  "cp1252"};
    std::vector<std::string> failures;
    // The first encoding that decodes decides: if its text is not valid JSON, the error is thrown
    // at once and later encodings are not tried. Failures collect only the encodings that could
    // not decode the bytes.
    for (const std::string_view encoding : ENCODINGS) {
        DecodeResult decoded = decode_text(bytes, encoding);
        if (!decoded.text) {
            failures.push_back(std::string(encoding) + ": " + decoded.error);
            continue;
        }
        const std::string prefix =
            "Invalid JSON in file " + path + " (decoded as " + std::string(encoding) + "): ";
        return require_object(parse_json_text(*decoded.text, prefix, "INPUT_FILE_INVALID_JSON"));
    }
    std::vector<std::string> names(ENCODINGS.begin(), ENCODINGS.end());
    // Reached only when all four encodings fail to decode; the message names every encoding tried
    // and gives each one's decode error.
    throw InputError("Could not decode input file " + path + ". Tried encodings: " +
                         join_texts(names, ", ") + ". Details: " + join_texts(failures, "; "),
                     "INPUT_FILE_DECODE_ERROR");
}

} // namespace feltwise::engine
