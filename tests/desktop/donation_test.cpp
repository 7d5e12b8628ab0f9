#include "desktop/donation.hpp"
#include "tests/support/comma_locale.hpp"
#include "tests/support/fake_payment_server.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace feltwise::desktop {
namespace {

void expect_amount_rules() {
    using K = DonationAmount;
    struct Case {
        std::optional<std::string> text;
        DonationAmount::Kind kind;
        double amount;
    };
    const std::vector<Case> cases = {
        {std::nullopt, K::Nothing, 0}, {"", K::Nothing, 0},          {"abc", K::NotANumber, 0},
        {"1,5", K::NotANumber, 0},     {"0.99", K::BelowMinimum, 0}, {"-5", K::BelowMinimum, 0},
        {"0", K::BelowMinimum, 0},     {"1", K::Amount, 1},          {"19.99", K::Amount, 19.99},
        {" 10", K::Amount, 10},        {"1e3", K::Amount, 1000},     {".5", K::BelowMinimum, 0},
        {"+5", K::Amount, 5},          {"1e", K::NotANumber, 0},     {"0x10", K::NotANumber, 0},
        {"5 5", K::NotANumber, 0},
    };
    for (const auto& c : cases) {
        const DonationAmount got = read_donation_amount(c.text);
        EXPECT_EQ(got.kind, c.kind) << c.text.value_or("<cancel>");
        if (c.kind == K::Amount) {
            EXPECT_EQ(got.amount, c.amount);
        }
    }
}

TEST(DonationAmount, Rules) {
    expect_amount_rules();
}

// The desktop runs under the user's locale: a decimal-comma LC_NUMERIC changes nothing, "1.5"
// is one and a half dollars and "1,5" no number.
TEST(DonationAmount, RulesHoldUnderADecimalCommaLocale) {
    const feltwise::testing::CommaLocale comma;
    if (!comma.active()) {
        GTEST_SKIP() << comma.reason();
    }
    expect_amount_rules();
    const DonationAmount amount = read_donation_amount("1.5");
    EXPECT_EQ(amount.kind, DonationAmount::Amount);
    EXPECT_EQ(amount.amount, 1.5);
    EXPECT_EQ(plan_donation("19.99").cents, 1998);
}

// What a press of the button leads to, for each kind of text: the documented boxes, and the
// amounts the cents refuse shown as "Donate Error" before any request.
TEST(DonationStep, BoxesOrTheRequest) {
    using S = DonationStep;
    const struct {
        std::optional<std::string> text;
        DonationStep::Kind kind;
        const char* title;
        const char* message;
        std::int64_t cents;
    } cases[] = {
        {std::nullopt, S::Nothing, "", "", 0},
        {"", S::Nothing, "", "", 0},
        {"abc", S::ShowError, "Error", "Please enter a valid number.", 0},
        {"0.99", S::ShowError, "Error", "Minimum donation is $1.", 0},
        {"-inf", S::ShowError, "Error", "Minimum donation is $1.", 0},
        {"inf", S::ShowError, "Donate Error", "Amount must be a finite number.", 0},
        {"NaN", S::ShowError, "Donate Error", "Amount must be a finite number.", 0},
        {"1e300", S::ShowError, "Donate Error", "Amount is too large.", 0},
        {"1", S::Request, "", "", 100},
        {"19.99", S::Request, "", "", 1998},
        {" 10", S::Request, "", "", 1000},
    };
    for (const auto& c : cases) {
        const DonationStep step = plan_donation(c.text);
        const std::string shown = c.text.value_or("<cancel>");
        EXPECT_EQ(step.kind, c.kind) << shown;
        EXPECT_EQ(step.title, c.title) << shown;
        EXPECT_EQ(step.text, c.message) << shown;
        EXPECT_EQ(step.cents, c.cents) << shown;
    }
}

// The request carries the key, the cents and the product site's two pages.
TEST(DonationRequest, SessionWithTheSitePages) {
    feltwise::testing::FakePaymentServer stripe;
    const feltwise::testing::ScopedEnv base("STRIPE_API_BASE", stripe.base_url());
    EXPECT_EQ(create_donation_page("sk_test_k", 1998), feltwise::testing::FAKE_PAYMENT_PAGE);
    const auto requests = stripe.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/checkout/sessions");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic c2tfdGVzdF9rOg=="); // "sk_test_k:"
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"payment_method_types[0]", "card"},
        {"line_items[0][price_data][currency]", "usd"},
        {"line_items[0][price_data][product_data][name]", "Feltwise Donation"},
        {"line_items[0][price_data][unit_amount]", "1998"},
        {"line_items[0][quantity]", "1"},
        {"mode", "payment"},
        {"success_url", "https://feltwise.app/thanks"},
        {"cancel_url", "https://feltwise.app/cancel"},
    };
    EXPECT_EQ(feltwise::testing::parse_form(requests[0].body), expected);
    stripe.reply_error(401, "invalid_request_error", "Invalid API Key provided");
    try {
        (void)create_donation_page("", 100);
        FAIL() << "a refusal was taken for a page";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("401"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace feltwise::desktop
