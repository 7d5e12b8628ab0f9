/*
 * Turns the raw settings record into typed DesktopSettings and back, and derives from it what a
 * run and the settings window need. read_desktop_settings is the single reader: a member that is
 * absent or of the wrong type takes its default, while its saved text is kept for the entry
 * fields. The run_* helpers turn the typed record into the values a calculation uses, and throw
 * InputError for members that were saved unreadable. read_settings_entries and
 * write_settings_window_members form the save path: they check the fields in order, then write
 * only the edited members over the record. build_pipeline_settings shapes the record the analysis
 * pipeline takes.
 */
#include "desktop/desktop_settings.hpp"

#include "Learning/hand_fields.hpp"
#include "Learning/range.hpp"
#include "Learning/simulation.hpp"
#include "desktop/app_logic.hpp"
#include "desktop/hotkey.hpp"
#include "desktop/table_profile.hpp"
#include "platform/errors.hpp"
#include "platform/model_vendor.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace feltwise::desktop {

namespace {

// Returns the member only when it holds JSON text; an absent member, a number or null all give
// `fallback`, so a key saved as a number reads as empty.
std::string text_or(const AppSettings& record, const char* key, const std::string& fallback) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) {
        return fallback;
    }
    return found->get<std::string>();
}

} // namespace

DesktopSettings read_desktop_settings(const AppSettings& record) {
    DesktopSettings s;
    s.anthropic_api_key = text_or(record, "anthropic_api_key", "");
    s.openai_api_key = text_or(record, "openai_api_key", "");
    s.stripe_secret_key = text_or(record, "stripe_secret_key", "");
    s.model = text_or(record, "model", DEFAULT_MODEL);
    s.variant = text_or(record, "variant", DEFAULT_VARIANT);
    // An absent member keeps the default count. A present one that is not a whole number (2.5,
    // "many", true) clears the count so that a run refuses it, and its text, such as "2.5", is
    // kept for the settings entry.
    if (const auto found = record.find("iterations"); found != record.end()) {
        if (found->is_number_integer()) {
            s.iterations = found->get<std::int64_t>();
            s.iterations_text = std::to_string(*s.iterations);
        } else {
            s.iterations = std::nullopt;
            s.iterations_text = found->is_string() ? found->get<std::string>() : found->dump();
        }
    }
    // Null counts as absent, so precision stays none and valid. Any number is taken as saved;
    // anything else marks the member invalid and keeps its text.
    if (const auto found = record.find("precision"); found != record.end() && !found->is_null()) {
        if (found->is_number()) {
            s.precision = found->get<double>();
            s.precision_text = dump_line(*found);
        } else {
            s.precision_valid = false;
            s.precision_text = found->is_string() ? found->get<std::string>() : found->dump();
        }
    }
    s.debug = debug_enabled(record);
    s.profile = saved_profile(record);
    s.opponents = text_or(record, "opponents", pipeline::OPPONENTS_IN_HAND);
    // Trimmed here so that a range of blanks only reads as empty, that is, random opponents.
    s.range = trim_space(text_or(record, "range", ""));
    s.live = live_settings(record);
    return s;
}

DesktopSettings load_desktop_settings() {
    return read_desktop_settings(load_app_settings());
}

int run_iterations(const DesktopSettings& settings) {
    if (!settings.iterations) {
        throw InputError("The setting 'iterations' must be a whole number.");
    }
    // Clamping keeps an oversized saved count from wrapping in the cast: 5000000000 becomes
    // INT_MAX.
    return static_cast<int>(std::clamp<std::int64_t>(*settings.iterations, INT_MIN, INT_MAX));
}

std::optional<double> run_precision(const DesktopSettings& settings) {
    if (!settings.precision_valid) {
        throw InputError("The setting 'precision' must be a number of points above 0.");
    }
    return settings.precision;
}

int run_deal_bound(const DesktopSettings& settings) {
    // With a target precision the bound is the engine's cap and `iterations` is never consulted,
    // so an unreadable count does not stop a precision run; run_precision throws first for an
    // unreadable precision.
    return run_precision(settings) ? engine::PRECISION_MAX_ITERATIONS : run_iterations(settings);
}

std::optional<double> parse_precision_entry(const std::string& text, bool& valid) {
    const std::string trimmed(trim_space(text));
    // `valid` is set true first, so one flag can be reused across calls. "  " gives none and
    // valid; "0", "-3", "inf" or "abc" give none and not valid.
    valid = true;
    if (trimmed.empty()) {
        return std::nullopt;
    }
    const std::optional<double> value = engine::parse_real_field(trimmed);
    if (!value || !std::isfinite(*value) || !(*value > 0.0)) {
        valid = false;
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> run_ranges(const DesktopSettings& settings) {
    if (settings.range.empty()) {
        return {};
    }
    return {settings.range};
}

// The notation wins whenever it has non-blank text. A slider above 100 is cut, so 150 gives "top
// 100%", and 0 or below gives "" for random.
std::string range_of_fields(const RangeFields& fields) {
    const std::string notation(trim_space(fields.notation));
    if (!notation.empty()) {
        return notation;
    }
    if (fields.top_percent > 0) {
        return "top " + std::to_string(std::min(fields.top_percent, 100)) + "%";
    }
    return "";
}

RangeFields fields_of_range(const std::string& range) {
    RangeFields fields;
    const std::string_view written = trim_space(range);
    // "top N%" with a whole N from 1 to 100, white space allowed around N.
    const std::string text = ascii_lower(std::string(written));
    // Lowercasing lets "Top 20%" match. For "top 20%", the slice after "top" and before the final
    // '%' is " 20", which trims to 20. "top 0%" or "top pairs%" falls through to the notation.
    if (text.starts_with("top") && text.ends_with('%')) {
        const auto percent =
            parse_plain_int(trim_space(std::string_view(text).substr(3, text.size() - 4)));
        if (percent && *percent >= 1 && *percent <= 100) {
            fields.top_percent = *percent;
            return fields;
        }
    }
    // The notation keeps the trimmed text in its original case, not the lowercased copy.
    fields.notation = written;
    return fields;
}

std::string range_preview(const std::string& range, bool& valid) {
    valid = true;
    // Blank text never reaches the parser. A parser exception's message becomes the preview
    // itself, which is the line the save error points to.
    if (trim_space(range).empty()) {
        return "random";
    }
    try {
        const engine::Range parsed = engine::parse_range(range);
        if (parsed.random) {
            return "random";
        }
        const int combos = parsed.combo_count();
        return engine::range_label(range) + " (" + std::to_string(combos) +
               (combos == 1 ? " combo)" : " combos)");
    } catch (const std::exception& e) {
        valid = false;
        return e.what();
    }
}

EntriesRead read_settings_entries(const SettingsEntries& entries) {
    // Starts from a default DesktopSettings, so model, variant and the other unedited members hold
    // defaults here. write_settings_window_members writes only the edited members, so those
    // defaults never reach the file.
    DesktopSettings edited;
    edited.anthropic_api_key = trim_space(entries.anthropic_api_key);
    edited.openai_api_key = trim_space(entries.openai_api_key);
    edited.debug = entries.debug;
    edited.iterations = parse_iterations(entries.iterations);
    bool precision_valid = true;
    edited.precision = parse_precision_entry(entries.precision, precision_valid);
    if (!precision_valid) {
        return {std::nullopt, "Precision: a number above 0, or empty", false};
    }
    edited.profile = entries.profile;
    // An empty entry leaves live.hotkey at its default; otherwise the chord is parsed and saved in
    // chord_text's spelling.
    if (!entries.hotkey.empty()) {
        try {
            edited.live.hotkey = chord_text(parse_key_chord(entries.hotkey));
        } catch (const InputError& e) {
            // Only this failure sets error_in_dialog, so the parser's message goes to a dialog
            // instead of the status line.
            return {std::nullopt, e.what(), true};
        }
    }
    edited.live.always_on_top = entries.always_on_top;
    edited.live.compact_view = entries.compact_view;
    edited.opponents = entries.opponents;
    edited.range = range_of_fields(entries.range);
    bool range_valid = true;
    (void)range_preview(edited.range, range_valid);
    if (!range_valid) {
        return {std::nullopt, "Range: see the line under it", false};
    }
    return {std::move(edited), "", false};
}

void write_settings_window_members(AppSettings& record, const DesktopSettings& settings) {
    record["anthropic_api_key"] = settings.anthropic_api_key;
    record["openai_api_key"] = settings.openai_api_key;
    record["debug"] = settings.debug;
    // A missing count leaves the saved member untouched, while precision and range are erased when
    // none.
    if (settings.iterations) {
        record["iterations"] = *settings.iterations;
    }
    if (settings.precision) {
        record["precision"] = *settings.precision;
    } else {
        record.erase("precision");
    }
    if (!settings.range.empty()) {
        record["range"] = settings.range;
    } else {
        record.erase("range");
    }
    apply_profile_choice(record, settings.profile);
    // The live settings are read back from the record and only three of them are replaced, so live
    // members the window does not edit keep their saved values.
    LiveSettings live = live_settings(record);
    live.hotkey = settings.live.hotkey;
    live.always_on_top = settings.live.always_on_top;
    live.compact_view = settings.live.compact_view;
    apply_live_settings(record, live);
    record["opponents"] = settings.opponents;
}

ordered_json build_pipeline_settings(const DesktopSettings& s) {
    const std::string provider = provider_for_model(s.model);

    ordered_json settings = ordered_json::object();
    ordered_json& vision = settings["vision"];
    vision["provider"] = provider;
    vision["model"] = s.model;
    vision["api_key"] = s.anthropic_api_key;
    vision["openai_api_key"] = s.openai_api_key;
    // The local reader's client profile: a name under profiles/ or a folder; none is the
    // built-in one.
    if (!s.profile.empty()) {
        vision["profile"] = s.profile;
    }

    ordered_json& simulation = settings["simulation"];
    // An unreadable iterations count falls back to DEFAULT_ITERATIONS in this record.
    simulation["default_iterations"] = s.iterations.value_or(DEFAULT_ITERATIONS);
    simulation["default_variant"] = s.variant;
    // "in_hand" (the default) or "at_table": the count the equity is computed against.
    simulation["opponents"] = s.opponents;

    // The advice key: the provider's own key; the Anthropic key stands in for an empty one only
    // where it goes to Anthropic, never to OpenAI.
    ordered_json& advice = settings["ultrathink"];
    // A local provider sends advice to "claude", and a "local" model is replaced by DEFAULT_MODEL,
    // because advice still needs a hosted model.
    advice["provider"] = provider == "local" ? "claude" : provider;
    advice["model"] = s.model == "local" ? DEFAULT_MODEL : s.model;
    // Only an OpenAI provider takes the OpenAI key, so an empty OpenAI key stays empty instead of
    // the Anthropic key being sent to OpenAI.
    advice["api_key"] = provider == "openai" ? s.openai_api_key : s.anthropic_api_key;
    return settings;
}

} // namespace feltwise::desktop
