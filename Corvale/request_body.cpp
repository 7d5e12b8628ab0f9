#include "Corvale/request_body.hpp"

#include "Corvale/http_reply.hpp"
#include "platform/text.hpp"

namespace feltwise::pipeline {

namespace {

enum class BodyRead { complete, too_large, broken };

// Reads the raw body through the framework's reader, counting every byte as it arrives, so that
// a chunked body (which the framework does not hold to its limit) stops at the limit too. Past
// the limit reading stops; the reply then closes the connection.
BodyRead read_bounded(const httplib::ContentReader& reader, std::size_t limit, std::string& body) {
    bool too_large = false;
    const bool ok = reader([&](const char* data, std::size_t length) {
        if (length > limit - body.size()) {
            too_large = true;
            body.clear();
            body.shrink_to_fit();
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (too_large) {
        return BodyRead::too_large;
    }
    return ok ? BodyRead::complete : BodyRead::broken;
}

} // namespace

bool declared_too_large(const httplib::Request& req, std::size_t limit) {
    const auto length = parse_whole_number(req.get_header_value("Content-Length"));
    return length && (length->negative || length->overflow || length->magnitude > limit);
}

bool read_body(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader, std::size_t limit, std::string& body) {
    if (declared_too_large(req, limit)) {
        reply_too_large(res, limit);
        return false;
    }
    switch (read_bounded(reader, limit, body)) {
    case BodyRead::too_large:
        reply_too_large(res, limit);
        return false;
    case BodyRead::broken: // the client went away or sent a broken body
        reply_json(res, 400, error_body("The request body could not be read."));
        res.set_header("Connection", "close");
        return false;
    case BodyRead::complete:
        break;
    }
    return true;
}

} // namespace feltwise::pipeline
