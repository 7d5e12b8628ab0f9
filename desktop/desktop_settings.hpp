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
    bool debug = false; // debug_enabled's truth rules
    // The local reader's table profile (table_profile.hpp's saved_profile): empty for the
    // built-in one.
    std::string profile;
    // pipeline::OPPONENTS_IN_HAND or OPPONENTS_AT_TABLE as saved (other texts are kept and
    // refused by the run).
    std::string opponents = pipeline::OPPONENTS_IN_HAND;
    LiveSettings live; // follow, hotkey, always on top, compact view
};

// The typed record of a raw one (absent members take the defaults above).
DesktopSettings read_desktop_settings(const AppSettings& record);

// load_app_settings() read into the typed record; fails as load_app_settings does.
DesktopSettings load_desktop_settings();

// The run's deals: the saved count cut to the int range, or InputError "The setting
// 'iterations' must be a whole number." when it is not one.
int run_iterations(const DesktopSettings& settings);

// Writes the members the settings window edits (keys, iterations, profile, opponents, debug,
// hotkey, always on top, compact view) over the record's, keeping every other member.
void write_settings_window_members(AppSettings& record, const DesktopSettings& settings);

// The PipelineSettings-shaped record (sections vision, simulation, ultrathink) that
// run_image_analysis takes. The advice key falls back to the Anthropic key only when that does
// not send it to OpenAI: for an OpenAI model with no OpenAI key it is empty.
ordered_json build_pipeline_settings(const DesktopSettings& settings);

} // namespace feltwise::desktop
