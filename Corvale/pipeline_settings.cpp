/*
 * Loads the settings JSON file and checks the kinds and ranges of the values the program relies
 * on. Missing vision and advice keys are then filled from environment variables. The accessors
 * read sections tolerantly: they fall back to an empty object or a default when a member is absent
 * or of another kind, instead of failing. load_settings is the only step here that validates;
 * settings built any other way reach the accessors unchecked.
 */
#include "Corvale/pipeline_settings.hpp"

#include "Image2-Json/json_reply.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/simulation.hpp"
#include "platform/errors.hpp"
#include "platform/model_vendor.hpp"
#include "platform/project_root.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace feltwise::pipeline {

namespace fs = std::filesystem;

namespace {

// Refuses settings values of the wrong kind, so that a typo shows when the file is loaded and
// not as a puzzling failure in the middle of a run.
void check_settings_values(const ordered_json& settings, const fs::path& path) {
    const std::string where = "Invalid value in settings file " + path.string() + ": ";
    if (!settings.is_object()) {
        throw InputError(where + "the file must hold a JSON object, got " + kind_name(settings) +
                         ".");
    }
    // Each listed member may be text or null. A section that is present must be an object, and
    // keys not listed here are not checked.
    const std::vector<std::pair<const char*, std::vector<const char*>>> texts = {
        {"vision", {"provider", "model", "api_key", "openai_api_key", "profile"}},
        {"simulation", {"default_variant", "opponents"}},
        {"ultrathink", {"provider", "model", "api_key"}},
        {"server", {"host"}},
    };
    for (const auto& [name, keys] : texts) {
        const auto found = settings.find(name);
        if (found == settings.end()) {
            continue;
        }
        if (!found->is_object()) {
            throw InputError(where + "'" + name + "' must be an object, got " + kind_name(*found) +
                             ".");
        }
        for (const char* key : keys) {
            const auto value = found->find(key);
            if (value != found->end() && !value->is_string() && !value->is_null()) {
                throw InputError(where + "'" + name + "." + key + "' must be a text, got " +
                                 kind_name(*value) + ".");
            }
        }
    }
    // An absent key is accepted. A present one must be an integer within [low, high], so a port of
    // 70000, or 80.5, is refused.
    const auto whole = [&](const char* name, const char* key, std::int64_t low, std::int64_t high) {
        const ordered_json& section = settings_section(settings, name);
        const auto value = section.find(key);
        if (value == section.end()) {
            return;
        }
        const bool in_range = value->is_number_integer() && value->get<std::int64_t>() >= low &&
                              value->get<std::int64_t>() <= high;
        if (!in_range) {
            throw InputError(where + "'" + name + "." + key + "' must be a whole number from " +
                             std::to_string(low) + " to " + std::to_string(high) + ".");
        }
    };
    // The upper bound keeps the value within the int that default_iterations returns.
    whole("simulation", "default_iterations", 1, std::numeric_limits<int>::max());
    // section_text treats empty text as unset, so "opponents": "" passes here and later means
    // in_hand.
    if (const auto opponents = section_text(settings_section(settings, "simulation"), "opponents");
        opponents && *opponents != OPPONENTS_IN_HAND && *opponents != OPPONENTS_AT_TABLE) {
        throw InputError(where + "'simulation.opponents' must be \"in_hand\" or \"at_table\".");
    }
    whole("server", "port", 0, 65535);
    // The payment key sits at the top level, not in a section, so it is checked on its own.
    const auto stripe = settings.find("stripe_secret_key");
    if (stripe != settings.end() && !stripe->is_string() && !stripe->is_null()) {
        throw InputError(where + "'stripe_secret_key' must be a text.");
    }
}

} // namespace

// The shared static empty object stands in for a missing section or for settings that are not an
// object, so callers always receive a reference to an object.
const ordered_json& settings_section(const PipelineSettings& settings, const char* name) {
    static const ordered_json empty = ordered_json::object();
    if (!settings.is_object()) {
        return empty;
    }
    const auto found = settings.find(name);
    return found != settings.end() && found->is_object() ? *found : empty;
}

// Empty text counts as absent here, while section_text_or returns empty text as it is.
std::optional<std::string> section_text(const ordered_json& section, const char* key) {
    const auto found = section.find(key);
    if (found == section.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::string section_text_or(const ordered_json& section, const char* key,
                            const std::string& fallback) {
    const auto found = section.find(key);
    return found != section.end() && found->is_string() ? found->get<std::string>() : fallback;
}

std::string kind_name(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::array:
        return "array";
    case ordered_json::value_t::object:
        return "object";
    case ordered_json::value_t::string:
        return "text";
    case ordered_json::value_t::boolean:
        return "true or false";
    case ordered_json::value_t::null:
        return "null";
    case ordered_json::value_t::number_float:
        return "real number";
    default:
        return "integer";
    }
}

fs::path settings_file() {
    return project_root() / "Corvale" / "settings.json";
}

PipelineSettings load_settings() {
    return load_settings(settings_file());
}

PipelineSettings load_settings(const fs::path& path) {
    // The absolute, normalised path is used in every message, so errors name the file
    // unambiguously.
    const fs::path absolute = fs::absolute(path).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(absolute, error)) {
        throw NotFoundError("Settings file not found: " + absolute.string());
    }
    std::ifstream in(absolute, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // eof is the normal end of reading; any other failed state means the read itself failed.
    if (!in.good() && !in.eof()) {
        throw RuntimeError("Cannot read settings file: " + absolute.string());
    }
    // The JSON reader would skip a byte-order mark; the file format is plain UTF-8 without one.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        throw JsonParseError("Invalid JSON in settings file " + absolute.string() +
                             ": unexpected UTF-8 byte-order mark at line 1, column 1.");
    }
    PipelineSettings settings;
    try {
        settings = readers::parse_json_text(text);
    } catch (const JsonParseError& parse_error) {
        // The parser quotes the text it last read, which may be a key from a line with a
        // missing quote: the message keeps the place and the reason only.
        std::string reason = parse_error.what();
        const auto quoted = reason.find("; last read: ");
        if (quoted != std::string::npos) {
            reason.erase(quoted);
        }
        throw JsonParseError("Invalid JSON in settings file " + absolute.string() + ": " + reason);
    }
    // The check runs on the file's own values, before the keys from the environment are added.
    check_settings_values(settings, absolute);

    // operator[] creates the member when it is absent, and a null or new member becomes an empty
    // object.
    ordered_json& vision = settings["vision"];
    if (vision.is_null()) {
        vision = ordered_json::object();
    }
    // A missing or empty key is taken from the variable of the section's provider. A provider that
    // is missing or not text means DEFAULT_VISION_PROVIDER.
    if (!section_text(vision, "api_key")) {
        const std::string provider = section_text_or(vision, "provider", DEFAULT_VISION_PROVIDER);
        vision["api_key"] = env_text(key_variable(provider));
    }
    const std::string vision_key = vision["api_key"].get<std::string>();

    ordered_json& advice = settings["ultrathink"];
    if (advice.is_null()) {
        advice = ordered_json::object();
    }
    if (!section_text(advice, "api_key")) {
        const std::string provider = section_text_or(advice, "provider", DEFAULT_ADVICE_PROVIDER);
        const std::string from_env = env_text(key_variable(provider));
        // The vision key is filled first because the advice falls back to it. Example: with no
        // advice key and an empty advice variable, the advice uses the vision key.
        advice["api_key"] = from_env.empty() ? vision_key : from_env;
    }
    return settings;
}

int default_iterations(const PipelineSettings& settings) {
    const ordered_json& simulation = settings_section(settings, "simulation");
    const auto found = simulation.find("default_iterations");
    if (found != simulation.end() && found->is_number_integer()) {
        // The value is clamped so that it converts to an int; settings that were not loaded
        // through load_settings may hold a negative or an oversized number. A non-integer value
        // gives the engine default.
        return static_cast<int>(std::clamp<std::int64_t>(found->get<std::int64_t>(), 0,
                                                         std::numeric_limits<int>::max()));
    }
    return engine::DEFAULT_ITERATIONS;
}

// Absent or empty text gives in_hand. The value is not checked here; checked_opponents does that
// when the choice is used.
std::string opponents_setting(const PipelineSettings& settings) {
    return section_text(settings_section(settings, "simulation"), "opponents")
        .value_or(OPPONENTS_IN_HAND);
}

std::string checked_opponents(const std::string& choice) {
    if (choice != OPPONENTS_IN_HAND && choice != OPPONENTS_AT_TABLE) {
        throw InputError("Invalid opponents. Allowed: in_hand/at_table.",
                         std::string(engine::UNKNOWN_ERROR_CODE));
    }
    return choice;
}

} // namespace feltwise::pipeline
