#pragma once
// The JSON input of the learning command line: the text of --input-json and the file of
// --input-file, each read into one JSON object or refused with an input error.
//
// A file is decoded as UTF-8 (a leading byte-order mark skipped), then Windows-1257, then
// Windows-1252, each strictly; the first that decodes is parsed, and a syntax error then ends
// the reading (no further encoding is tried). Nesting deeper than 1000 arrays and objects is
// refused before parsing.

#include "platform/json_writer.hpp"

#include <string>

namespace feltwise::engine {

// The object of an --input-json text. Throws InputError "Invalid --input-json: {details}" or
// "Input JSON root must be an object, got {kind}.".
ordered_json parse_input_json(const std::string& text);

// Reads a JSON object from a file, decoding it as UTF-8 (a leading byte-order mark skipped),
// then Windows-1257, then Windows-1252, each strictly. Throws InputError.
ordered_json load_json_file_with_fallback(const std::string& path);

// "~" expansion and an absolute path with symbolic links resolved (as far as the path exists).
std::string resolve_input_path(const std::string& path);

} // namespace feltwise::engine
