#pragma once
// A stand-in for Stripe's Checkout Sessions API on 127.0.0.1 (an ephemeral port). It records
// every request (method, path, headers, body) and answers POST /v1/checkout/sessions with a
// session object whose "url" is a fixed payment page, or with Stripe's error shape.
//
// Point the client at it with STRIPE_API_BASE = base_url().

#include "tests/support/fake_http_server.hpp"

#include <string>
#include <utility>
#include <vector>

namespace feltwise::testing {

inline constexpr const char* FAKE_PAYMENT_PAGE = "https://checkout.example.test/c/pay/cs_test_01";

class FakePaymentServer {
  public:
    FakePaymentServer(); // answers with a session holding FAKE_PAYMENT_PAGE

    std::string base_url() const; // "http://127.0.0.1:<port>"

    // A session object whose "url" is `page`.
    void reply_session(const std::string& page);
    // {"error": {"type", "message"}} with the status.
    void reply_error(int status, const std::string& type, const std::string& message);
    // Any raw answer.
    void reply_raw(int status, const std::string& body,
                   const std::string& content_type = "application/json");

    std::vector<RecordedRequest> requests() const { return server_.requests(); }

  private:
    FakeHttpServer server_;
};

// The key=value pairs of a form body in their order, "+" and %XX decoded; a pair without "="
// has an empty value.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body);

} // namespace feltwise::testing
