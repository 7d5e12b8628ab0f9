#include "desktop/donation.hpp"

#include "platform/errors.hpp"
#include "platform/stripe_client.hpp"
#include "platform/text.hpp"

#include <cctype>
#include <cstdlib>

namespace feltwise::desktop {

std::string donation_thanks_page() {
    return std::string(DONATION_SITE) + "/thanks";
}

std::string donation_cancel_page() {
    return std::string(DONATION_SITE) + "/cancel";
}

DonationAmount read_donation_amount(const std::optional<std::string>& text) {
    DonationAmount out;
    if (!text || text->empty()) {
        return out;
    }
    const std::string trimmed(trim_space(*text));
    // A decimal real: optional sign, digits with an optional point and fraction, an optional
    // exponent; also the spellings inf, infinity and nan in any case.
    const std::string low = ascii_lower(trimmed);
    const std::string body = !low.empty() && (low[0] == '+' || low[0] == '-') ? low.substr(1) : low;
    bool valid = false;
    if (body == "inf" || body == "infinity" || body == "nan") {
        valid = true;
    } else {
        std::size_t i = 0;
        std::size_t digits = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
            ++i, ++digits;
        }
        if (i < body.size() && body[i] == '.') {
            ++i;
            while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
                ++i, ++digits;
            }
        }
        valid = digits > 0;
        if (valid && i < body.size() && body[i] == 'e') {
            ++i;
            if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
                ++i;
            }
            std::size_t exponent = 0;
            while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
                ++i, ++exponent;
            }
            valid = exponent > 0;
        }
        valid = valid && i == body.size();
    }
    if (!valid) {
        out.kind = DonationAmount::NotANumber;
        return out;
    }
    out.amount = std::strtod(trimmed.c_str(), nullptr);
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
    try {
        step.cents = donation_cents(amount.amount);
    } catch (const Error& e) {
        return {DonationStep::ShowError, "Donate Error", e.what(), 0};
    }
    step.kind = DonationStep::Request;
    return step;
}

std::string create_donation_page(const std::string& secret_key, std::int64_t cents) {
    const StripeClient client(secret_key);
    return client.create_checkout_session(cents, donation_thanks_page(), donation_cancel_page());
}

} // namespace feltwise::desktop
