#pragma once
// The multipart/form-data bodies of the HTTP service's /analyze form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::pipeline {

// One part of a multipart/form-data body; `content` points into the body.
struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::string_view content;
};

// The named parts of a multipart/form-data body (RFC 7578): delimiter lines "--boundary", each
// part's header lines up to an empty line, then its content up to CRLF and the next delimiter;
// the last delimiter is followed by "--". Returns nothing for a body that does not follow this.
// More than `max_parts` parts throw InputError "The form has more than N parts.".
std::optional<std::vector<FormPart>>
parse_multipart(std::string_view body, const std::string& boundary, std::size_t max_parts = 64);

// A parameter of a header value such as `form-data; name="image"; filename="a.png"`: the
// parameter names compared without letter case, a quoted value unquoted (backslash escapes
// taken), an unquoted one trimmed. Nothing when the value has no such parameter.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name);

} // namespace feltwise::pipeline
