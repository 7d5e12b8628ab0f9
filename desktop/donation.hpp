#pragma once
// The donation of the main window's "♥" button, decided without widgets: the amount typed into
// the dialog, the message or the request it leads to, and the Checkout Session request itself
// (platform/stripe_client.hpp), which the window runs on a thread of its own.

#include <cstdint>
#include <optional>
#include <string>

namespace feltwise::desktop {

// The outcome of the dialog's text.
struct DonationAmount {
    enum Kind { Nothing, NotANumber, BelowMinimum, Amount } kind = Nothing;
    double amount = 0.0;
};

// Cancelled (no text) or empty: Nothing; not a decimal real (blanks around allowed):
// NotANumber; below 1 (and not-a-number spellings that compare false): BelowMinimum unless NaN,
// which goes on to the cents check and fails there; else Amount.
DonationAmount read_donation_amount(const std::optional<std::string>& text);

// What a press of "♥" does with the dialog's text: nothing, an error box, or the request for
// `cents`. An amount the cents refuse (infinity, NaN, too large) is a "Donate Error" box with
// the cents' message, before any request.
struct DonationStep {
    enum Kind { Nothing, ShowError, Request } kind = Nothing;
    std::string title; // ShowError: "Error" or "Donate Error"
    std::string text;
    std::int64_t cents = 0; // Request
};
DonationStep plan_donation(const std::optional<std::string>& text);

// The Checkout Session for `cents` with the product site's two pages (platform/stripe_client.hpp);
// returns the payment page. Fails with the client's message (shown in "Donate Error" as it is).
std::string create_donation_page(const std::string& secret_key, std::int64_t cents);

} // namespace feltwise::desktop
