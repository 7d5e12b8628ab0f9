#pragma once
// A thin client of Stripe's Checkout Sessions API, for one-off card donations in US dollars.
//
// create_checkout_session POSTs to {base}/v1/checkout/sessions with HTTP Basic authorisation
// (the secret key as the user name and an empty password), the Content-Type
// "application/x-www-form-urlencoded" and the body of checkout_session_body, and returns the
// "url" of the reply: the session's hosted payment page. The base address is STRIPE_API_BASE
// when set, otherwise https://api.stripe.com.
//
// Failures are RuntimeErrors (InputErrors for the amount) whose text can be shown to a person as
// it is: for a refusal, "Stripe API error: HTTP {status} {reason}" with Stripe's own error type
// and message; an unreachable service; a reply that is not JSON or has no "url". The secret key
// is never part of a message. Nothing is retried.
//
// Use, e.g. from a donation dialog:
//     const std::int64_t cents = feltwise::donation_cents(amount);   // InputError if unusable
//     const feltwise::StripeClient client(secret_key);
//     const std::string page = client.create_checkout_session(cents, thanks_url, cancel_url);

#include "platform/vendor_call.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace feltwise {

inline constexpr const char* STRIPE_DEFAULT_BASE_URL = "https://api.stripe.com";
inline constexpr const char* STRIPE_BASE_VARIABLE = "STRIPE_API_BASE";
inline constexpr const char* CHECKOUT_SESSIONS_PATH = "/v1/checkout/sessions";

// The product site whose pages a donation's payment returns to: donation_thanks_page after a
// payment, donation_cancel_page when the payer cancels. The desktop always sends these two; the
// HTTP service sends them when a request names no pages of its own.
inline constexpr const char* DONATION_SITE = "https://feltwise.app";
std::string donation_thanks_page(); // DONATION_SITE + "/thanks"
std::string donation_cancel_page(); // DONATION_SITE + "/cancel"

// A checkout request waits this long at most; the payment page itself opens in a browser.
inline constexpr VendorTimeouts CHECKOUT_TIMEOUTS{10'000, 30'000};

// The amount in whole cents: the amount times 100 in double precision, cut toward zero (so 19.99
// gives 1998). Throws InputError "Amount must be a finite number." for infinity and not-a-number
// and "Amount is too large." when the cents do not fit a signed 64-bit integer. Says nothing
// about a minimum: callers refuse amounts below 1 dollar themselves.
std::int64_t donation_cents(double amount);

// A value for a form body with the characters that form decoding would change or that would end
// the value percent-encoded: "&", "=", "+", "%", "#", blanks, control and non-ASCII bytes (as
// UTF-8 bytes, "%26"). Everything else, ":" and "/" included, stays as written, so an ordinary
// address reads the same in the body and decodes back to itself.
std::string form_value(std::string_view text);

// The body of a Checkout Session request, in this order: payment_method_types[0]=card, the one
// line item (currency usd, product name "Feltwise+Donation", unit_amount = cents, quantity 1),
// mode=payment, success_url, cancel_url; the keys with their brackets as written, the two
// addresses through form_value.
std::string checkout_session_body(std::int64_t cents, std::string_view success_url,
                                  std::string_view cancel_url);

// The base address from STRIPE_API_BASE (trailing slashes removed), or the default.
std::string stripe_base_url();

class StripeClient {
  public:
    // An empty key is sent as it is (Stripe refuses it with its own message).
    explicit StripeClient(std::string secret_key, std::string base_url = stripe_base_url(),
                          VendorTimeouts timeouts = CHECKOUT_TIMEOUTS);

    // Creates the session and returns its payment page address (see above for failures).
    std::string create_checkout_session(std::int64_t cents, std::string_view success_url,
                                        std::string_view cancel_url) const;

    const std::string& base_url() const { return base_url_; }

  private:
    std::string secret_key_;
    std::string base_url_;
    VendorTimeouts timeouts_;
};

} // namespace feltwise
