#include "Learning/hand_fields.hpp"

#include "Learning/cards.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/simulation.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace feltwise::engine {
namespace {

std::int64_t saturate_real(double value) {
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value); // truncates toward zero
}

const char* amount_code(std::string_view field) {
    return field == "pot" ? "INVALID_POT" : "INVALID_HERO_STACK";
}

// The value of a decimal number that from_chars found out of a double's range: infinite when
// its magnitude is too large, zero when too small, with its sign. The decimal exponent of its
// first significant digit tells which; `text` holds only the number's own characters.
double out_of_range_value(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    // A mantissa of zeros is zero, never out of range; a digit before the point counts from 0.
    long long magnitude = first == std::string_view::npos ? 0
                          : first < point ? static_cast<long long>(point - first) - 1
                                          : -static_cast<long long>(first - point);
    if (e != std::string_view::npos) {
        std::string_view exponent = text.substr(e + 1);
        const bool down = !exponent.empty() && exponent.front() == '-';
        if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) {
            exponent.remove_prefix(1);
        }
        long long value = 0;
        // Exponents beyond the range of long long only say which way the number went.
        if (std::from_chars(exponent.data(), exponent.data() + exponent.size(), value).ec !=
            std::errc()) {
            value = std::numeric_limits<long long>::max() / 2;
        }
        value = std::min(value, std::numeric_limits<long long>::max() / 2);
        magnitude = down ? magnitude - value : magnitude + value;
    }
    const double size = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -size : size;
}

} // namespace

std::optional<double> parse_real_field(std::string_view raw) {
    std::string_view text = trim_space(raw);
    // No hexadecimal form ("0x1p3"), and no NaN payload with an x in it either.
    if (text.empty() || text.find_first_of("xX") != std::string_view::npos) {
        return std::nullopt;
    }
    // from_chars reads the number the same way in every locale (a point, never a comma) but
    // takes no leading plus: one is dropped unless another sign follows it.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0.0;
    const char* const last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
    if (end != last) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        return out_of_range_value(text);
    }
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

std::string read_street(const ordered_json& value) {
    if (value.is_string()) {
        std::string street = ascii_lower(value.get<std::string>());
        if (street_board_count(street)) {
            return street;
        }
    }
    throw InputError("Invalid street. Allowed: preflop/flop/turn/river.", "INVALID_STREET");
}

std::string read_variant(const ordered_json& value) {
    if (value.is_string()) {
        std::string variant = ascii_lower(value.get<std::string>());
        if (is_valid_variant(variant)) {
            return variant;
        }
    }
    throw InputError("Invalid variant. Allowed: texas_holdem/omaha.", "INVALID_VARIANT");
}

std::optional<std::string> known_hero_action(const ordered_json& value) {
    if (value.is_string()) {
        std::string action = ascii_lower(value.get<std::string>());
        if (is_valid_hero_action(action)) {
            return action;
        }
    }
    return std::nullopt;
}

void check_players(std::int64_t players) {
    if (players < 2 || players > MAX_PLAYERS) {
        throw InputError("Players must be between 2 and " + std::to_string(MAX_PLAYERS) + ".",
                         "INVALID_PLAYERS");
    }
}

void check_hand(std::string_view variant, std::string_view street, std::int64_t players,
                const std::vector<std::string>& hero, const std::vector<std::string>& board) {
    if (variant == "omaha") {
        if (hero.size() != 4) {
            throw InputError("Omaha requires exactly 4 hero cards.", "INVALID_HERO_CARDS_COUNT");
        }
    } else if (hero.size() != 2) {
        throw InputError("Texas Hold'em requires exactly 2 hero cards.",
                         "INVALID_HERO_CARDS_COUNT");
    }
    validate_street_board(street, board);
    check_players(players);
    for (const auto& card : hero) {
        if (std::find(board.begin(), board.end(), card) != board.end()) {
            throw InputError("Duplicate card between hero and board: " + card + ".",
                             "DUPLICATE_CARDS");
        }
    }
}

std::int64_t read_players(const ordered_json& value, const std::string& refusal) {
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double real = value.get<double>();
        if (std::isfinite(real)) {
            return saturate_real(real);
        }
    } else if (value.is_string()) {
        if (const auto number = parse_whole_number(value.get_ref<const std::string&>())) {
            return saturate_int64(*number);
        }
    }
    // A count that is no number has no code of its own; the refusal may quote the value, whose
    // words must not choose one.
    throw InputError(refusal, std::string(UNKNOWN_ERROR_CODE));
}

std::optional<double> read_amount(const ordered_json& value, const char* field) {
    if (value.is_null()) {
        return std::nullopt;
    }
    std::optional<double> amount;
    if (value.is_number()) {
        amount = value.get<double>();
    } else if (value.is_string()) {
        amount = parse_real_field(value.get_ref<const std::string&>());
    }
    // Non-finite values are no numbers here: JSON has no way to write them.
    if (!amount || !std::isfinite(*amount)) {
        throw InputError(std::string("Field '") + field + "' must be a number.",
                         amount_code(field));
    }
    if (*amount < 0) {
        throw InputError(std::string("Field '") + field + "' must be >= 0.", amount_code(field));
    }
    return amount;
}

std::optional<std::string> read_position(const ordered_json& value, const std::string& refusal) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        throw InputError(refusal, "INVALID_POSITION");
    }
    const std::string text =
        ascii_upper(std::string(trim_space(value.get_ref<const std::string&>())));
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        std::string part(trim_space(std::string_view(text).substr(start, slash - start)));
        if (!part.empty()) {
            if (!is_valid_position(part)) {
                throw InputError(refusal, "INVALID_POSITION");
            }
            if (std::find(parts.begin(), parts.end(), part) != parts.end()) {
                throw InputError("Invalid position: duplicate values in slash combination.",
                                 "INVALID_POSITION");
            }
            parts.push_back(std::move(part));
        }
        start = slash + 1;
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string joined = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        joined += '/' + parts[i];
    }
    return joined;
}

std::vector<std::string> read_ranges(const ordered_json& value) {
    const auto refuse = [] {
        return InputError("Field 'ranges' must be a range text or a list of range texts.",
                          "INVALID_RANGE");
    };
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return {value.get<std::string>()};
    }
    if (!value.is_array()) {
        throw refuse();
    }
    std::vector<std::string> ranges;
    for (const auto& item : value) {
        if (!item.is_string()) {
            throw refuse();
        }
        ranges.push_back(item.get<std::string>());
    }
    return ranges;
}

} // namespace feltwise::engine
