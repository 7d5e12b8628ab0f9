#pragma once
// The HTTP service's JSON replies: through the framework's response, or as whole reply text for
// the head reader, which answers before any request is parsed.

#include "platform/json_writer.hpp"

#include <httplib.h>

#include <cstddef>
#include <string>

namespace feltwise::pipeline {

// `body` on one line as the reply's JSON content, with `status`.
void reply_json(httplib::Response& res, int status, const ordered_json& body);

// {"error": message}
ordered_json error_body(const std::string& message);

// 413 {"error": "Request body is larger than {limit} bytes."} with "Connection: close": after a
// body that was not read to its end the connection cannot carry another request.
void reply_too_large(httplib::Response& res, std::size_t limit);

// A whole reply of `status` with {"error": message} that ends its connection.
std::string plain_reply(int status, const std::string& message);

} // namespace feltwise::pipeline
