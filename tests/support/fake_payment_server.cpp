/*
 * Shapes the replies of a FakeHttpServer like a payment provider's checkout sessions endpoint, and
 * decodes form bodies so tests can check what was sent. The constructor sets a 404 error body for
 * every path, then a session reply on SESSIONS_PATH. Each reply_ method replaces only that path's
 * reply, so the last call before the request decides the answer.
 */
#include "tests/support/fake_payment_server.hpp"

#include "platform/json_writer.hpp"

namespace feltwise::testing {

namespace {

constexpr const char* SESSIONS_PATH = "/v1/checkout/sessions";

FakeReply json_reply(int status, const ordered_json& body) {
    FakeReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.content_type = "application/json";
    return reply;
}

// Turns "a+b%2Fc" into "a b/c": '+' becomes a space, and the two hex digits after '%' become one
// byte.
std::string decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

FakePaymentServer::FakePaymentServer() {
    server_.set_reply(FakeReply{
        404,
        R"({"error": {"type": "invalid_request_error", "message": "Unrecognized request URL."}})",
        "application/json",
        {},
        {}});
    reply_session(FAKE_PAYMENT_PAGE);
}

std::string FakePaymentServer::base_url() const {
    // An empty path gives the base without a trailing slash, so appending "/v1/checkout/sessions"
    // yields the sessions URL.
    return server_.url("");
}

void FakePaymentServer::reply_session(const std::string& page) {
    ordered_json body = ordered_json::object();
    body["id"] = "cs_test_01";
    body["object"] = "checkout.session";
    body["mode"] = "payment";
    body["url"] = page;
    server_.set_reply(SESSIONS_PATH, json_reply(200, body));
}

void FakePaymentServer::reply_error(int status, const std::string& type,
                                    const std::string& message) {
    ordered_json error = ordered_json::object();
    error["type"] = type;
    error["message"] = message;
    ordered_json body = ordered_json::object();
    body["error"] = error;
    server_.set_reply(SESSIONS_PATH, json_reply(status, body));
}

void FakePaymentServer::reply_raw(int status, const std::string& body,
                                  const std::string& content_type) {
    server_.set_reply(SESSIONS_PATH, FakeReply{status, body, content_type, {}, {}});
}

// Splits on '&' first and then at the first '=' of each pair, so a value may hold further '='
// signs. Decoding comes after the split, so an encoded %26 stays inside its value. The <= lets the
// last segment, after the final '&' or the whole body when there is none, be read once.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string pair = body.substr(start, end - start);
        const auto eq = pair.find('=');
        pairs.emplace_back(decode(pair.substr(0, eq)),
                           eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return pairs;
}

} // namespace feltwise::testing
