#include "platform/errors.hpp"
#include "platform/stripe_client.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fake_payment_server.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace feltwise {
namespace {

using testing::failure_of;
using testing::FakePaymentServer;
using testing::ScopedEnv;

constexpr const char* KEY = "sk_test_51Secret";

TEST(StripeClient, SendsTheCheckoutRequestExactly) {
    FakePaymentServer server;
    const ScopedEnv base("STRIPE_API_BASE", server.base_url() + "/");
    const std::string success = "https://feltwise.example/thanks?a=1&mode=subscription";
    const std::string cancel = "https://feltwise.example/cancel#x+y%20z";
    const StripeClient client(KEY);
    EXPECT_EQ(client.create_checkout_session(1998, success, cancel), testing::FAKE_PAYMENT_PAGE);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/checkout/sessions");
    EXPECT_EQ(r.header("Authorization"), "Basic c2tfdGVzdF81MVNlY3JldDo=");
    EXPECT_EQ(r.header_count("Authorization"), 1U);
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.body, "payment_method_types[0]=card"
                      "&line_items[0][price_data][currency]=usd"
                      "&line_items[0][price_data][product_data][name]=Feltwise+Donation"
                      "&line_items[0][price_data][unit_amount]=1998"
                      "&line_items[0][quantity]=1"
                      "&mode=payment"
                      "&success_url=https://feltwise.example/thanks?a%3D1%26mode%3Dsubscription"
                      "&cancel_url=https://feltwise.example/cancel%23x%2By%2520z");
    // Decoded as a form, the body has exactly the eight fields and gives the addresses back.
    const auto fields = testing::parse_form(r.body);
    ASSERT_EQ(fields.size(), 8U);
    EXPECT_EQ(fields[5], (std::pair<std::string, std::string>{"mode", "payment"}));
    EXPECT_EQ(fields[6], (std::pair<std::string, std::string>{"success_url", success}));
    EXPECT_EQ(fields[7], (std::pair<std::string, std::string>{"cancel_url", cancel}));
}

TEST(StripeClient, OrdinaryAddressesGoAsWritten) {
    EXPECT_EQ(form_value("https://feltwise.example/thanks"), "https://feltwise.example/thanks");
    EXPECT_EQ(form_value("a b\nc\xE2\x82\xAC"), "a%20b%0Ac%E2%82%AC");
}

TEST(StripeClient, CentsAreCutTowardZero) {
    const std::pair<double, std::int64_t> cases[] = {
        {5, 500}, {1, 100}, {1.1, 110}, {19.99, 1998}, {2.01, 200}, {0.999, 99}, {-5, -500},
    };
    for (const auto& [amount, cents] : cases) {
        EXPECT_EQ(donation_cents(amount), cents) << amount;
    }
    EXPECT_EQ(failure_of([] { donation_cents(std::numeric_limits<double>::infinity()); }),
              "Amount must be a finite number.");
    EXPECT_EQ(failure_of([] { donation_cents(std::nan("")); }), "Amount must be a finite number.");
    EXPECT_EQ(failure_of([] { donation_cents(1e17); }), "Amount is too large.");
    EXPECT_EQ(failure_of([] { donation_cents(-1e17); }), "Amount is too large.");
}

TEST(StripeClient, AnEmptyKeyIsStillSent) {
    FakePaymentServer server;
    server.reply_error(401, "invalid_request_error", "You did not provide an API key.");
    const StripeClient client("", server.base_url());
    const std::string failure =
        failure_of([&] { client.create_checkout_session(500, "https://a/t", "https://a/c"); });
    EXPECT_EQ(failure, "Stripe API error: HTTP 401 Unauthorized (invalid_request_error): You did "
                       "not provide an API key. Check the API key.");
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Basic Og==");
}

// Every failure is readable and none carries the key, even where the answer echoes it.
TEST(StripeClient, FailuresNeverCarryTheKey) {
    FakePaymentServer server;
    const StripeClient client(KEY, server.base_url());
    const auto call = [&] { client.create_checkout_session(500, "https://a/t", "https://a/c"); };

    server.reply_error(401, "invalid_request_error",
                       std::string("Invalid API Key provided: ") + KEY);
    std::string failure = failure_of(call);
    EXPECT_NE(failure.find("HTTP 401 Unauthorized"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Invalid API Key provided: [redacted]"), std::string::npos) << failure;

    server.reply_raw(200, std::string("not json ") + KEY, "text/plain");
    failure = failure_of(call);
    EXPECT_NE(failure.find("not JSON"), std::string::npos) << failure;
    EXPECT_EQ(failure.find(KEY), std::string::npos) << failure;

    server.reply_raw(200, R"({"id": "cs_1"})");
    EXPECT_EQ(failure_of(call), "Stripe API reply has no payment page address ('url').");

    const StripeClient nowhere(KEY, "http://127.0.0.1:" + std::to_string(testing::closed_port()));
    failure =
        failure_of([&] { nowhere.create_checkout_session(500, "https://a/t", "https://a/c"); });
    EXPECT_NE(failure.find("Stripe API could not be reached"), std::string::npos) << failure;
    EXPECT_EQ(failure.find(KEY), std::string::npos) << failure;
}

TEST(StripeClient, DefaultBaseIsThePublicService) {
    const ScopedEnv unset("STRIPE_API_BASE", std::nullopt);
    EXPECT_EQ(StripeClient(KEY).base_url(), "https://api.stripe.com");
    const ScopedEnv empty("STRIPE_API_BASE", "");
    EXPECT_EQ(stripe_base_url(), "https://api.stripe.com");
}

} // namespace
} // namespace feltwise
