#include "Learning/hand_fields.hpp"

#include "Learning/cards.hpp"
#include "Learning/whole_number.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

} // namespace

std::optional<double> parse_real_field(std::string_view raw) {
    const std::string text(trim_space(raw));
    if (text.empty() || text.find_first_of("xX") != std::string::npos) {
        return std::nullopt;
    }
    // strtod in the C locale: decimal forms, an exponent, also "inf" and "nan" spelled out and
    // values too large for a double (infinite); the field readers refuse what is not finite.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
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
    // No code: a count that is no number is reported as an unknown error, as before.
    throw InputError(refusal);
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
