/*
 * Splits a multipart/form-data body into its named parts and reads parameters such as name and
 * filename out of Content-Disposition values. parse_multipart walks from delimiter to delimiter
 * and, for each part's header lines, calls header_parameter. Part contents are views into the
 * body, so the body must outlive the returned parts.
 */
#include "Corvale/multipart.hpp"

#include "platform/errors.hpp"
#include "platform/text.hpp"

namespace feltwise::pipeline {

// Only the parameters after the first ';' are candidates, so "form-data" itself is never matched.
// The keys are lower-cased and `name` is not, so `name` must be given in lower case. Example: in
// `form-data; name="image"; filename="a.png"`, a lookup of "filename" first passes the key "name"
// and then returns "a.png".
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) {
            ++pos;
        }
        const std::size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string key = ascii_lower(std::string(trim_space(value.substr(pos, eq - pos))));
        std::string text;
        std::size_t end = eq + 1;
        // A quoted value runs to its closing quote, and a backslash takes the next character
        // literally. Any text between the closing quote and the next ';' is skipped.
        if (end < value.size() && value[end] == '"') {
            for (++end; end < value.size() && value[end] != '"'; ++end) {
                if (value[end] == '\\' && end + 1 < value.size()) {
                    ++end;
                }
                text += value[end];
            }
            end = value.find(';', end);
        } else {
            const std::size_t semi = value.find(';', end);
            text = std::string(trim_space(value.substr(
                end, semi == std::string_view::npos ? std::string_view::npos : semi - end)));
            end = semi;
        }
        if (key == name) {
            return text;
        }
        pos = end;
    }
    return std::nullopt;
}

std::optional<std::vector<FormPart>>
parse_multipart(std::string_view body, const std::string& boundary, std::size_t max_parts) {
    if (boundary.empty()) {
        return std::nullopt;
    }
    const std::string delimiter = "--" + boundary;
    std::vector<FormPart> parts;
    // The first delimiter may open the body or follow a CRLF, so a preamble before it is skipped.
    std::size_t pos = body.rfind(delimiter, 0) == 0 ? 0 : body.find("\r\n" + delimiter);
    if (pos == std::string_view::npos) {
        return std::nullopt;
    }
    pos = body.find(delimiter, pos) + delimiter.size();
    while (true) {
        // "--" right after a delimiter closes the form, and whatever follows it is ignored.
        if (body.substr(pos, 2) == "--") {
            return parts;
        }
        // The rest of the delimiter line (transport padding), then CRLF.
        const std::size_t line_end = body.find("\r\n", pos);
        if (line_end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t headers_end = body.find("\r\n\r\n", line_end);
        if (headers_end == std::string_view::npos) {
            return std::nullopt;
        }
        FormPart part;
        bool named = false;
        std::size_t line = line_end + 2;
        // Only Content-Disposition lines are read. A later one replaces the name and filename
        // taken from an earlier one.
        while (line < headers_end + 2) {
            const std::size_t next = body.find("\r\n", line);
            const std::string_view header = body.substr(line, next - line);
            const std::size_t colon = header.find(':');
            if (colon != std::string_view::npos &&
                ascii_lower(std::string(trim_space(header.substr(0, colon)))) ==
                    "content-disposition") {
                const std::string_view value = header.substr(colon + 1);
                if (const auto name = header_parameter(value, "name")) {
                    part.name = *name;
                    named = true;
                }
                part.filename = header_parameter(value, "filename");
            }
            line = next + 2;
        }
        const std::size_t content_start = headers_end + 4;
        // The CRLF before the next delimiter belongs to that delimiter: "...\r\n\r\nabc\r\n--B"
        // gives the content "abc".
        const std::size_t content_end = body.find("\r\n" + delimiter, content_start);
        if (content_end == std::string_view::npos) {
            return std::nullopt;
        }
        part.content = body.substr(content_start, content_end - content_start);
        // Parts without a name are dropped and do not count toward max_parts.
        if (named) {
            if (parts.size() >= max_parts) {
                throw InputError("The form has more than " + std::to_string(max_parts) + " parts.");
            }
            parts.push_back(std::move(part));
        }
        pos = content_end + 2 + delimiter.size();
    }
}

} // namespace feltwise::pipeline
