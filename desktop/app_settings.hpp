#pragma once
// The desktop application's own settings file and its raw record, AppSettings (read into typed
// members by desktop_settings.hpp, which also converts them into the pipeline's settings shape);
// the model table and the colour palette of every desktop window.
//
// The record is never held between uses: every user reads the file afresh, and every writer
// reads, changes its own keys and writes the whole record back, all under one process-wide lock
// (update_app_settings). Secret members are stored protected (secret_store.hpp) and handed to
// callers in plain text. Saves replace the file atomically (atomic_file.hpp).

#include "Learning/simulation.hpp"
#include "platform/json_writer.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace feltwise::desktop {

class SecretCodec;

// AppSettings: one JSON object. The five keys of DEFAULT_SETTINGS come first in their order;
// `debug` and `stripe_secret_key` are optional; unknown keys are kept in place.
using AppSettings = ordered_json;

// The defaults of the file's members. The deals are every front end's default count
// (Learning/simulation.hpp).
inline constexpr const char* DEFAULT_MODEL = "claude-sonnet-4-6";
inline constexpr const char* DEFAULT_VARIANT = "texas_holdem";
using engine::DEFAULT_ITERATIONS;

// {"anthropic_api_key": "", "openai_api_key": "", "model": DEFAULT_MODEL,
//  "variant": DEFAULT_VARIANT, "iterations": DEFAULT_ITERATIONS}
const AppSettings& default_settings();

// The members that hold secrets and are never written in plain text.
inline constexpr std::array<const char*, 3> SECRET_MEMBERS = {"anthropic_api_key", "openai_api_key",
                                                              "stripe_secret_key"};

// SETTINGS_FILE: desktop/settings.json under the project root when run from the project tree;
// for the packaged build the user's config folder ($XDG_CONFIG_HOME or ~/.config, the home
// folder from the user database when HOME is unset, then feltwise/settings.json, the folder made
// with mode 0700), since the folder of an installed program is not writable. Fixed at the first
// call; set_settings_file replaces it (tests, --settings). Loads and saves refuse a settings
// folder that is not the user's (or root's) or that group or others may write
// (private_files.hpp), naming the folder and its fault.
std::filesystem::path settings_file();
void set_settings_file(const std::filesystem::path& path);

// The process-wide settings lock. Recursive, so that a plain load inside an update is fine.
std::recursive_mutex& settings_lock();

// The merged record: a copy of the defaults where every member of the file replaces the default
// of its key in place and unknown keys follow in the file's order; the defaults when the file
// does not exist (nothing is created). Protected secrets come back in plain text. Fails with the
// reader's message for a file that cannot be read, is not JSON or not an object, and with a
// message naming the member for a protected value that cannot be opened.
AppSettings load_app_settings();
AppSettings load_app_settings(SecretCodec& codec);

// Writes the whole record: the default keys first in their order, then the others in the
// record's order; two-space form, non-ASCII as it is; non-empty secrets protected. Fails with a
// message naming the file when it cannot be written.
void save_app_settings(const AppSettings& record);
void save_app_settings(const AppSettings& record, SecretCodec& codec);

// Load, change, save under the settings lock; returns the saved record.
AppSettings update_app_settings(const std::function<void(AppSettings&)>& change);
AppSettings update_app_settings(const std::function<void(AppSettings&)>& change,
                                SecretCodec& codec);

// The `debug` member as a truth value: absent, false, null, 0, "", [] and {} are off.
bool debug_enabled(const AppSettings& record);

struct ModelEntry {
    const char* label;
    const char* id;
};

// MODELS: the model selector's rows in order; the selector shows labels, settings hold ids.
inline constexpr std::array<ModelEntry, 11> MODELS = {{
    {"Local CV (free, offline)", "local"},
    {"Claude Sonnet 4.6", "claude-sonnet-4-6"},
    {"Claude Opus 4.6", "claude-opus-4-6"},
    {"Claude Haiku 4.5", "claude-haiku-4-5-20251001"},
    {"Claude Sonnet 4.5", "claude-sonnet-4-5"},
    {"Claude Opus 4.5", "claude-opus-4-5"},
    {"GPT-5.4", "gpt-5.4"},
    {"GPT-5.4 Mini", "gpt-5.4-mini"},
    {"GPT-5.4 Nano", "gpt-5.4-nano"},
    {"GPT-4o", "gpt-4o"},
    {"GPT-4o Mini", "gpt-4o-mini"},
}};

// Row of MODELS whose id is `id`, or none.
std::optional<std::size_t> model_row(const std::string& id);

// The colour palette shared by every desktop window.
namespace palette {
inline constexpr const char* BG = "#1a1f2e";
inline constexpr const char* BG2 = "#242b3d";
inline constexpr const char* GREEN = "#2d8a4e";
inline constexpr const char* GREEN_HOVER = "#359959";
inline constexpr const char* TEXT = "#e0e0e0";
inline constexpr const char* TEXT_DIM = "#a0a0a0";
inline constexpr const char* BORDER = "#3a4258";
inline constexpr const char* RED = "#c0392b";
inline constexpr const char* YELLOW = "#d4a017";
} // namespace palette

} // namespace feltwise::desktop
