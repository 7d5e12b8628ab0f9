/*
 * Turns run results and user input into the text and colours the desktop windows show, keeping no
 * state between calls, so each result depends only on the arguments and fixed constants.
 */
#include "desktop/app_logic.hpp"

#include "desktop/app_settings.hpp"
#include "platform/text.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace feltwise::desktop {
std::string precision_text(const std::optional<std::string>& method,
                           const std::optional<double>& std_error_pct) {
    // "exact" wins even when a standard error is also present; an empty method compares unequal,
    // so the standard error decides.
    if (method == "exact") {
        return "exact";
    }
    // A missing, infinite or NaN standard error gives an empty line rather than a number.
    if (!std_error_pct || !std::isfinite(*std_error_pct)) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, "\u00b1 %.2f", *std_error_pct);
    return text;
}

std::string format_elapsed(std::int64_t ms) {
    // Negative values also take this branch, so -5 gives "-5ms".
    if (ms < 1000) {
        return std::to_string(ms) + "ms";
    }
    // "%.1f" rounds the binary value to nearest, ties to even, as the seconds are shown.
    char text[64];
    std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(ms) / 1000.0);
    return text;
}

// The bounds are inclusive: 50.0 is green and 49.99 yellow; a NaN fails both tests and gets RED.
const char* equity_colour(double equity) {
    if (equity >= 50.0) {
        return palette::GREEN;
    }
    if (equity >= 25.0) {
        return palette::YELLOW;
    }
    return palette::RED;
}

std::string with_debug_note(const std::string& model, const std::string& message,
                            const std::optional<std::string>& debug_folder) {
    const std::string low = ascii_lower(message);
    // Only the search is case-insensitive, through the lowered copy; the returned message keeps
    // its original case.
    if (model == "local" && debug_folder &&
        (low.find("hero") != std::string::npos || low.find("detect") != std::string::npos)) {
        return message + "\n\nDebug images saved to: " + *debug_folder;
    }
    return message;
}

std::string with_key_hint(const std::string& model, const std::string& message) {
    // Unlike with_debug_note, these phrase tests are case-sensitive.
    if (model == "local" || message.find("API key") == std::string::npos ||
        (message.find("not set") == std::string::npos &&
         message.find("is empty") == std::string::npos)) {
        return message;
    }
    return message + "\n\nEnter your key in the settings (\u2699), or choose \"" +
           MODELS.front().label + "\" under Model to read the table without a key.";
}

std::int64_t parse_iterations(const std::string& text) {
    const auto number = parse_whole_number(text);
    // Only what an int64 holds exactly; -2^63 is the one magnitude beyond its largest value.
    const std::uint64_t limit = number && number->negative ? std::uint64_t{1} << 63 : INT64_MAX;
    if (!number || number->overflow || number->magnitude > limit) {
        return DEFAULT_ITERATIONS;
    }
    return saturate_int64(*number);
}

std::string idle_status_text(const std::string& follow_note, const std::string& hotkey_problem) {
    if (hotkey_problem.empty()) {
        return follow_note;
    }
    // The newline is added only when both parts are non-empty.
    return follow_note.empty() ? hotkey_problem : follow_note + "\n" + hotkey_problem;
}

} // namespace feltwise::desktop
