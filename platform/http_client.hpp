#pragma once
// The one HTTP client of the system (webhook, vendor APIs, payment API), a thin layer over
// libcurl. A request is performed synchronously with its own connect and total time-outs.
//
// Transport failures (malformed URL, refused connection, time-out, name resolution) throw
// feltwise::RuntimeError with a readable message naming the failure. An HTTP error status is not
// an exception: the caller inspects Response::status. Messages never carry request headers or
// bodies, which may hold API keys. Only http and https are allowed, and redirects are followed
// only when the request asks for it.

#include "platform/errors.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace feltwise::http {

struct Request {
    std::string method = "POST";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // name, value
    std::string body;
    long connect_timeout_ms = 10000;
    long timeout_ms = 10000;
    bool follow_redirects = false;
    // Replies longer than this are cut off and the request fails, so that a hostile or broken
    // server cannot fill the memory; vendor replies are a few kilobytes.
    std::size_t max_reply_bytes = 8u << 20;
    // Stop once the status line and headers are in (the webhook needs nothing more); the body,
    // however long, is not read.
    bool status_only = false;
};

struct Response {
    long status = 0;    // HTTP status code
    std::string reason; // reason phrase from the status line ("OK", "Not Found")
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Thrown when a reply is longer than Request::max_reply_bytes: "HTTP reply longer than N bytes;
// it was not read". Callers name the server in their own message.
class ReplyTooLong : public RuntimeError {
  public:
    ReplyTooLong(std::size_t limit, const std::string& message)
        : RuntimeError(message), limit_(limit) {}
    std::size_t limit() const { return limit_; }

  private:
    std::size_t limit_;
};

// Performs the request (see above for what throws).
Response perform(const Request& request);

// The standard reason phrase of an HTTP status code ("OK" for 200), or "" for an unknown code.
// Used when a response carries no phrase of its own (HTTP/2).
std::string standard_reason(long status);

} // namespace feltwise::http
