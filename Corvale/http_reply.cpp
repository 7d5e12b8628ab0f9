/*
 * Builds the service's JSON replies, either on a framework response or as complete HTTP/1.1 reply
 * text for callers that write to the socket themselves; every error body has the shape {"error":
 * message}.
 */
#include "Corvale/http_reply.hpp"

#include "platform/http_client.hpp"

namespace feltwise::pipeline {

void reply_json(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(dump_line(body), "application/json");
}

ordered_json error_body(const std::string& message) {
    ordered_json body = ordered_json::object();
    body["error"] = message;
    return body;
}

void reply_too_large(httplib::Response& res, std::size_t limit) {
    reply_json(res, 413,
               error_body("Request body is larger than " + std::to_string(limit) + " bytes."));
    res.set_header("Connection", "close");
}

std::string plain_reply(int status, const std::string& message) {
    const std::string body = dump_line(error_body(message));
    // Content-Length is the byte size of the one-line body, so the client stops reading exactly at
    // its end.
    return "HTTP/1.1 " + std::to_string(status) + " " + http::standard_reason(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace feltwise::pipeline
