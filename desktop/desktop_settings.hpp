#pragma once
// DesktopSettings: the desktop settings file read once into typed members, by one set of rules,
// for every place that uses them (the main window, the settings window, a calculation run, the
// donation). Each use reads the file afresh (load_desktop_settings) and looks up no member of
// its own; each writer changes only its own members of the raw record (AppSettings) under the
// settings lock, so unknown members and the spelling of the others survive.

#include "Corvale/pipeline.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/live_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::desktop {

// The defaults are those of app_settings.hpp.
struct DesktopSettings {
    // Text members: a value that is not text reads as the default.
    std::string anthropic_api_key;
    std::string openai_api_key;
    std::string stripe_secret_key;
    std::string model = DEFAULT_MODEL;
    std::string variant = DEFAULT_VARIANT;
    // The deals of a run; none when the saved value is not a whole number (a run then fails
    // with "The setting 'iterations' must be a whole number.").
    std::optional<std::int64_t> iterations = DEFAULT_ITERATIONS;
    // The saved value as the settings window's entry shows it: the number, or the text as saved.
    std::string iterations_text = std::to_string(DEFAULT_ITERATIONS);
    // The target precision of a run in points of standard error of the equity: deals go on
    // until it is reached, up to engine::PRECISION_MAX_ITERATIONS, in place of `iterations`;
    // none (absent or null) runs the iterations. `precision_valid` is false for a saved value
    // that is no number (the run then fails naming the setting), `precision_text` the value as
    // the settings window's entry shows it ("" for none).
    std::optional<double> precision;
    bool precision_valid = true;
    std::string precision_text;
    bool debug = false; // debug_enabled's truth rules
    // The local reader's table profile (table_profile.hpp's saved_profile): empty for the
    // built-in one.
    std::string profile;
    // pipeline::OPPONENTS_IN_HAND or OPPONENTS_AT_TABLE as saved (other texts are kept and
    // refused by the run).
    std::string opponents = pipeline::OPPONENTS_IN_HAND;
    // The opponents' range (Learning/range.hpp), one text every opponent holds; empty (absent
    // or not text) for random opponents.
    std::string range;
    LiveSettings live; // follow, hotkey, always on top, compact view
};

// The typed record of a raw one (absent members take the defaults above).
DesktopSettings read_desktop_settings(const AppSettings& record);

// load_app_settings() read into the typed record; fails as load_app_settings does.
DesktopSettings load_desktop_settings();

// The run's deals: the saved count cut to the int range, or InputError "The setting
// 'iterations' must be a whole number." when it is not one.
int run_iterations(const DesktopSettings& settings);

// The run's target precision, or InputError "The setting 'precision' must be a number of
// points above 0." for a saved value that is no number (the engine refuses 0 and below).
std::optional<double> run_precision(const DesktopSettings& settings);

// The deals a run may deal: engine::PRECISION_MAX_ITERATIONS with a target precision, else
// run_iterations.
int run_deal_bound(const DesktopSettings& settings);

// The settings window's precision entry: empty (after trimming) for none, else a finite real
// above 0; anything else is no entry (none returned, `valid` false).
std::optional<double> parse_precision_entry(const std::string& text, bool& valid);

// The run's ranges (PipelineOptions::ranges, which the merge checks and the simulation deals):
// none for no range, else the one text.
std::vector<std::string> run_ranges(const DesktopSettings& settings);

// The settings window's two range fields: a slider in whole percent (0 random, else the range
// "top X%") and a text field for the notation. The text, when it holds more than white space,
// wins over the slider.
struct RangeFields {
    int top_percent = 0; // 0 to 100
    std::string notation;
};
std::string range_of_fields(const RangeFields& fields); // the range saved; "" random
// A saved range split back: "top X%" with a whole X from 1 to 100 (any case and spacing) goes to
// the slider, anything else to the text field.
RangeFields fields_of_range(const std::string& range);

// The line under the range fields: "random", or the range's label (range_label) with its combo
// count ("top 20% (266 combos)"); for a range that does not read, the parser's message and
// `valid` false.
std::string range_preview(const std::string& range, bool& valid);

// The settings window's fields as typed; `hotkey` is the first key of the key sequence in Qt's
// portable text ("" for none).
struct SettingsEntries {
    std::string anthropic_api_key;
    std::string openai_api_key;
    std::string iterations;
    std::string precision;
    std::string profile;
    std::string hotkey;
    std::string opponents;
    RangeFields range;
    bool debug = false;
    bool always_on_top = false;
    bool compact_view = false;
};

// What a save makes of the fields: the settings to write (keys trimmed, the other members at
// their defaults), or the first field that does not read, in the order precision, hotkey,
// range, with the text to show. A hotkey that is no chord is shown in a dialog (the parser's
// message), the others on the status line.
struct EntriesRead {
    std::optional<DesktopSettings> settings;
    std::string error;
    bool error_in_dialog = false;
};
EntriesRead read_settings_entries(const SettingsEntries& entries);

// Writes the members the settings window edits (keys, iterations, precision, profile, opponents,
// range, debug, hotkey, always on top, compact view) over the record's, keeping every other
// member; no precision and no range remove their members.
void write_settings_window_members(AppSettings& record, const DesktopSettings& settings);

// The PipelineSettings-shaped record (sections vision, simulation, ultrathink) that
// run_image_analysis takes. The advice key falls back to the Anthropic key only when that does
// not send it to OpenAI: for an OpenAI model with no OpenAI key it is empty.
ordered_json build_pipeline_settings(const DesktopSettings& settings);

} // namespace feltwise::desktop
