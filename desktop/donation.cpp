/*
 * Decides what a press of the donation button leads to, and sends the payment request.
 * read_donation_amount classifies the dialog's text, plan_donation turns that class into an error
 * box or a request carrying cents, and create_donation_page is the network step run with those
 * cents.
 */
#include "desktop/donation.hpp"

#include "Learning/hand_fields.hpp"
#include "platform/errors.hpp"
#include "platform/stripe_client.hpp"

namespace feltwise::desktop {

DonationAmount read_donation_amount(const std::optional<std::string>& text) {
    DonationAmount out;
    // A cancelled dialog (no value) and empty text both give Nothing without parsing.
    if (!text || text->empty()) {
        return out;
    }
    // A decimal real with blanks around it; also inf, infinity and nan, in any case.
    const std::optional<double> amount = engine::parse_real_field(*text);
    if (!amount) {
        out.kind = DonationAmount::NotANumber;
        return out;
    }
    out.amount = *amount;
    // NaN compares false with 1.0, so it is classed Amount and left to donation_cents; 0.5 or -inf
    // are BelowMinimum.
    out.kind = out.amount < 1.0 ? DonationAmount::BelowMinimum : DonationAmount::Amount;
    return out;
}

DonationStep plan_donation(const std::optional<std::string>& text) {
    DonationStep step;
    const DonationAmount amount = read_donation_amount(text);
    switch (amount.kind) {
    case DonationAmount::Nothing:
        return step;
    case DonationAmount::NotANumber:
        return {DonationStep::ShowError, "Error", "Please enter a valid number.", 0};
    case DonationAmount::BelowMinimum:
        return {DonationStep::ShowError, "Error", "Minimum donation is $1.", 0};
    case DonationAmount::Amount:
        break;
    }
    // An Error from the cents conversion becomes a "Donate Error" box with that message, and no
    // request is planned.
    try {
        step.cents = donation_cents(amount.amount);
    } catch (const Error& e) {
        return {DonationStep::ShowError, "Donate Error", e.what(), 0};
    }
    step.kind = DonationStep::Request;
    return step;
}

// The client lives for this call only; any exception passes to the caller unchanged.
std::string create_donation_page(const std::string& secret_key, std::int64_t cents) {
    const StripeClient client(secret_key);
    return client.create_checkout_session(cents, donation_thanks_page(), donation_cancel_page());
}

} // namespace feltwise::desktop
