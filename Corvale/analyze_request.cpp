#include "Corvale/analyze_request.hpp"

#include "Learning/hand_fields.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace feltwise::pipeline {

namespace {

// Every refusal of a form field carries this code, whatever its wording.
constexpr const char* INVALID_FIELD = "INVALID_FIELD";

// The numbers of a form read as the hand fields read them (Learning/hand_fields.hpp, the same
// grammar as the command lines' options); a refusal names the field and quotes its text.
WholeNumber whole_field(const std::string& name, const std::string& text) {
    const auto number = parse_whole_number(text);
    if (!number) {
        throw InputError("Field '" + name + "' must be a whole number, got '" + text + "'.",
                         INVALID_FIELD);
    }
    return *number;
}

// Reals that are not finite are no numbers of a form either.
double real_field(const std::string& name, const std::string& text) {
    const auto value = engine::parse_real_field(text);
    if (!value || !std::isfinite(*value)) {
        throw InputError("Field '" + name + "' must be a number, got '" + text + "'.",
                         INVALID_FIELD);
    }
    return *value;
}

} // namespace

AnalyzeRequest parse_analyze_fields(const FormFields& fields) {
    // A field given twice counts with its first value, as form readers usually take it.
    const auto field = [&](const char* name) -> std::optional<std::string> {
        for (const auto& [key, value] : fields) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    };
    AnalyzeRequest request;
    PipelineOptions& o = request.options;
    if (const auto v = field("players")) {
        o.players = saturate_int64(whole_field("players", *v));
    }
    o.street = field("street");
    o.hero = field("hero");
    o.board = field("board").value_or("");
    if (const auto v = field("pot")) {
        o.pot = real_field("pot", *v);
    }
    if (const auto v = field("hero_stack")) {
        o.hero_stack = real_field("hero_stack", *v);
    }
    o.hero_action = field("hero_action");
    o.position = field("position");
    o.variant = field("variant");
    if (const auto v = field("iterations")) {
        request.iterations = saturate_int64(whole_field("iterations", *v));
        o.iterations = static_cast<int>(std::clamp<std::int64_t>(
            *request.iterations, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    if (const auto v = field("precision")) {
        const double precision = real_field("precision", *v);
        if (!(precision > 0.0)) {
            throw InputError("Field 'precision' must be a number above 0, got '" + *v + "'.",
                             INVALID_FIELD);
        }
        o.precision = precision;
    }
    if (const auto v = field("seed")) {
        o.seed = modulo_2_64(whole_field("seed", *v));
    }
    if (const auto v = field("ultrathink")) {
        const std::string flag = ascii_lower(*v);
        o.ultrathink = flag == "true" || flag == "1" || flag == "yes";
    }
    if (const auto v = field("model"); v && !v->empty()) {
        request.model = v;
    }
    if (const auto v = field("anthropic_api_key"); v && !v->empty()) {
        request.anthropic_api_key = v;
    }
    if (const auto v = field("openai_api_key"); v && !v->empty()) {
        request.openai_api_key = v;
    }
    if (const auto v = field("profile"); v && !v->empty()) {
        request.profile = v;
    }
    if (const auto v = field("opponents"); v && !v->empty()) {
        o.opponents = *v; // checked by the merge, which answers a wrong one with its ERROR
    }
    // "range" may come several times, one per opponent in seat order; checked by the merge.
    for (const auto& [key, value] : fields) {
        if (key == "range" && !trim_space(value).empty()) {
            o.ranges.push_back(value);
        }
    }
    return request;
}

std::unique_ptr<PipelineSettings> settings_with_request_keys(const PipelineSettings& shared,
                                                             const AnalyzeRequest& request) {
    if (!request.anthropic_api_key && !request.openai_api_key) {
        return nullptr;
    }
    auto copy = std::make_unique<PipelineSettings>(shared);
    PipelineSettings& settings = *copy;
    if (!settings.contains("vision") || !settings["vision"].is_object()) {
        settings["vision"] = ordered_json::object();
    }
    if (request.anthropic_api_key) {
        settings["vision"]["api_key"] = *request.anthropic_api_key;
        if (settings.contains("ultrathink") && settings["ultrathink"].is_object()) {
            settings["ultrathink"]["api_key"] = *request.anthropic_api_key;
        }
    }
    if (request.openai_api_key) {
        settings["vision"]["openai_api_key"] = *request.openai_api_key;
    }
    return copy;
}

} // namespace feltwise::pipeline
