#pragma once
// The one reader of request bodies, for both routes that take one (/analyze and the checkout):
// the raw body within a limit, counted as it arrives.

#include <httplib.h>

#include <cstddef>
#include <string>

namespace feltwise::pipeline {

// True when the request's Content-Length declares more than `limit` bytes.
bool declared_too_large(const httplib::Request& req, std::size_t limit);

// Reads the raw body through the framework's reader into `body`, at most `limit` bytes (also for
// a chunked body, which the framework does not hold to its limit). False when a refusal has
// been written into `res` instead: 413 over the limit, 400 when the client went away or sent a
// broken body; both end the connection.
bool read_body(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader, std::size_t limit, std::string& body);

} // namespace feltwise::pipeline
