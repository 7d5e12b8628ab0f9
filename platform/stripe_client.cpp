/*
 * Prepares and sends Stripe Checkout Session requests. donation_cents turns an amount into integer
 * cents, checkout_session_body builds the form body with the two addresses passed through
 * form_value, and StripeClient posts that body through vendor::post_body with Basic authorisation
 * and returns the reply's "url". stripe_base_url and the two donation page helpers supply the
 * default addresses.
 */
#include "platform/stripe_client.hpp"

#include "platform/base64.hpp"
#include "platform/errors.hpp"

#include <cmath>

namespace feltwise {

std::int64_t donation_cents(double amount) {
    if (!std::isfinite(amount)) {
        throw InputError("Amount must be a finite number.");
    }
    // The product is a double: 19.99 * 100 gives 1998.9999999999998, which the cast below cuts to
    // 1998. A huge finite amount such as 1e307 overflows to infinity here and is caught by the
    // range test.
    const double cents = amount * 100.0;
    // 2^63 is exact in a double; every double below it in magnitude converts without overflow.
    constexpr double LIMIT = 9223372036854775808.0;
    // Both bounds are strict, so exactly 2^63, whose cast would overflow, is refused; -2^63 is
    // refused as well even though it would fit.
    if (!(cents < LIMIT && cents > -LIMIT)) {
        throw InputError("Amount is too large.");
    }
    // The cast cuts toward zero: 0.009 gives 0 and -0.5 gives -50. Nothing here refuses zero or
    // negative amounts.
    return static_cast<std::int64_t>(cents);
}

std::string donation_thanks_page() {
    return std::string(DONATION_SITE) + "/thanks";
}

std::string donation_cancel_page() {
    return std::string(DONATION_SITE) + "/cancel";
}

std::string form_value(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only printable ASCII from '!' to '~' outside the five listed characters is kept. A space
        // gives "%20", DEL gives "%7F", and UTF-8 "é" (bytes 0xC3 0xA9) gives "%C3%A9".
        const bool keep =
            byte > 0x20 && byte < 0x7F && c != '&' && c != '=' && c != '+' && c != '%' && c != '#';
        if (keep) {
            out += c;
        } else {
            out += '%';
            // The high nibble comes first: '&' (0x26) becomes "%26".
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

std::string checkout_session_body(std::int64_t cents, std::string_view success_url,
                                  std::string_view cancel_url) {
    std::string body;
    // The keys are fixed text with their brackets unescaped. "+" in the product name is the form
    // encoding of a space, which a form decoder reads as "Feltwise Donation".
    body += "payment_method_types[0]=card";
    body += "&line_items[0][price_data][currency]=usd";
    body += "&line_items[0][price_data][product_data][name]=Feltwise+Donation";
    // `cents` is written as given, negative values included.
    body += "&line_items[0][price_data][unit_amount]=" + std::to_string(cents);
    body += "&line_items[0][quantity]=1";
    body += "&mode=payment";
    body += "&success_url=" + form_value(success_url);
    body += "&cancel_url=" + form_value(cancel_url);
    return body;
}

std::string stripe_base_url() {
    return vendor::base_url_from_env(STRIPE_BASE_VARIABLE, STRIPE_DEFAULT_BASE_URL);
}

StripeClient::StripeClient(std::string secret_key, std::string base_url, VendorTimeouts timeouts)
    : secret_key_(std::move(secret_key)), base_url_(std::move(base_url)), timeouts_(timeouts) {
    while (!base_url_.empty() && base_url_.back() == '/') {
        base_url_.pop_back();
    }
}

std::string StripeClient::create_checkout_session(std::int64_t cents, std::string_view success_url,
                                                  std::string_view cancel_url) const {
    // The key travels Base64-encoded, so no byte of it can break the header line.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Basic " + base64_encode(secret_key_ + ":")},
        {"Content-Type", "application/x-www-form-urlencoded"},
    };
    const ordered_json reply = vendor::post_body(
        "Stripe", base_url_ + CHECKOUT_SESSIONS_PATH, headers,
        checkout_session_body(cents, success_url, cancel_url), timeouts_, secret_key_);
    // "url" is looked up only in an object reply. A reply that is not an object, a missing or
    // non-string "url", and an empty one all give the same error.
    const auto url = reply.is_object() ? reply.find("url") : reply.end();
    if (!reply.is_object() || url == reply.end() || !url->is_string() ||
        url->get_ref<const std::string&>().empty()) {
        throw RuntimeError("Stripe API reply has no payment page address ('url').");
    }
    return url->get<std::string>();
}

} // namespace feltwise
