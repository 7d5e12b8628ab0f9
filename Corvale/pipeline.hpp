#pragma once
// The pipeline core: a screenshot file becomes a ResultEnvelope. It chooses and calls a
// screenshot reader (a vision model of Anthropic or OpenAI, or the local computer-vision
// reader), merges the reading with the caller's overrides into a HandInput, checks the cards,
// runs the equity simulation and, when asked, adds strategy advice (strategy.hpp).
//
// The steps are offered one by one for the desktop application, which calls
// run_image_analysis, merge_inputs and validate_and_simulate itself; `pipeline` runs them all
// and turns every failure into an ERROR envelope. Nothing is kept between runs.

#include "Image2-Json/local_read_options.hpp"
#include "Learning/hand_options.hpp"
#include "Learning/simulation.hpp"
#include "platform/json_writer.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::pipeline {

// PipelineSettings: the JSON object of the pipeline's settings.json, with the sections
// "vision", "simulation", "ultrathink", "server" and the key "stripe_secret_key". After
// load_settings the "vision" and "ultrathink" sections are always objects and their "api_key"
// is filled in (see load_settings). The desktop application builds a record of the same shape
// from its own settings. Kept as JSON because every member is optional and read with a default
// at its place of use.
using PipelineSettings = ordered_json;

inline constexpr const char* DEFAULT_VISION_PROVIDER = "claude";
inline constexpr int DEFAULT_ITERATIONS = 15000;
inline constexpr int MIN_ITERATIONS = 100;
// Which player count the equity is computed against: the players still in the hand when the
// reading tells them (the default), else and on request the players at the table.
inline constexpr const char* OPPONENTS_IN_HAND = "in_hand";
inline constexpr const char* OPPONENTS_AT_TABLE = "at_table";
inline constexpr const char* ANTHROPIC_KEY_VARIABLE = "ANTHROPIC_API_KEY";
inline constexpr const char* OPENAI_KEY_VARIABLE = "OPENAI_API_KEY";

// The pipeline's own settings file: Corvale/settings.json under the project root.
std::filesystem::path settings_file();

// Reads settings_file() and fills in the keys. Fails with NotFoundError "Settings file not
// found: {absolute path}", with JsonParseError for text that is not JSON (a UTF-8 byte-order
// mark included) and with InputError for a value of the wrong kind (a section that is not an
// object, a key that is not text, an iteration count or port that is not a whole number).
//
// Key fill-in: a missing or empty vision.api_key becomes ANTHROPIC_API_KEY for the provider
// "claude" (default, any case) and OPENAI_API_KEY for any other provider, "" when unset; a
// missing or empty ultrathink.api_key becomes the variable its provider chooses by the same
// rule, or, when that is unset or empty, the vision key.
PipelineSettings load_settings();
PipelineSettings load_settings(const std::filesystem::path& path);

// What one run asks for beyond the screenshot; an absent member is no override.
// The hand options override the reading (board "" means no override, no variant means
// "texas_holdem", no iterations means simulation.default_iterations).
struct PipelineOptions : engine::HandOptions {
    bool ultrathink = false;
    // OPPONENTS_IN_HAND or OPPONENTS_AT_TABLE; none means the settings' simulation.opponents,
    // else OPPONENTS_IN_HAND.
    std::optional<std::string> opponents;
    // How the local reader reads the image (skip crop, debug); the command line fills it from
    // the environment once at start.
    readers::LocalReadOptions local;
};

// The settings' simulation.opponents, OPPONENTS_IN_HAND when it is missing.
std::string opponents_setting(const PipelineSettings& settings);

// `choice` when it names a count (OPPONENTS_IN_HAND, OPPONENTS_AT_TABLE); otherwise InputError
// "Invalid opponents. Allowed: in_hand/at_table."
std::string checked_opponents(const std::string& choice);

// The reader a model name selects: "local"; names beginning "gpt-" give "openai", "claude-"
// give "claude" (case as written); other names "openai" when they contain "gpt", else
// "claude".
std::string provider_for_model(const std::string& model);

// Chooses and calls a screenshot reader and returns its TableReading, which must be a JSON
// object. The reader is the settings' vision.provider (default "claude", any case) unless a
// model override (non-empty) chooses one; "local" needs no key. Failures: "'model'" when no
// model is known, "Vision API key not set in settings.json and {variable} env var not found.",
// "Unknown vision provider: '{provider}'. Use 'claude', 'openai', or 'local'.", a reading that
// is not a JSON object, and every failure of the reader itself.
//
// Keys: OpenAI takes vision.openai_api_key, else OPENAI_API_KEY; Anthropic takes vision.api_key,
// else ANTHROPIC_API_KEY. A settings key equal to the other vendor's environment variable is
// passed over (the fill-in can give vision.api_key the OpenAI key), so that no vendor ever
// receives the other vendor's key.
//
// `decoded`: the image of the file, already decoded by the caller as 8-bit BGR pixels; the local
// reader then reads those (the file must still exist), the vision-model readers send the file.
// `local`: how the local reader reads (the vision-model readers ignore it).
ordered_json run_image_analysis(const std::string& image_path, const PipelineSettings& settings,
                                const std::optional<std::string>& model_override = std::nullopt,
                                const cv::Mat& decoded = cv::Mat(),
                                const readers::LocalReadOptions& local = {});

// Merges a reading with the overrides into a HandInput (Learning/hand_input.hpp) and
// normalises it; an unknown hero action becomes null without a message. Throws InputError:
// "Could not detect: ..." for missing players, street or hero, the street, variant, position,
// players, pot and hero stack messages.
//
// The HandInput's `players` is the count the simulation runs with. Appended after its members:
// `players_at_table` (the reading's `players`, or the override), `players_in_hand` (the
// reading's, kept when it is a whole number from 2 to the players at the table, else null) and
// `players_counted` ("in_hand" when `players` is the in-hand count, else "at_table"). The
// in-hand count is used unless options.opponents is OPPONENTS_AT_TABLE or it is null.
ordered_json merge_inputs(const ordered_json& reading, const PipelineOptions& options);

// Appends players_at_table, players_in_hand and players_counted of a HandInput to an OK
// result's `input` echo.
void append_player_counts(ordered_json& echo, const ordered_json& hand_input);

// The player count of an `input` echo as a person reads it: "4 in the hand of 6" when the
// simulation ran against the players in the hand, "6 at the table (4 in the hand)" when it ran
// against the table although the hand count was known, else the bare count ("6").
std::string players_text(const ordered_json& echo);

struct ValidatedHand {
    std::vector<std::string> hero_parsed;
    std::vector<std::string> board_parsed;
    engine::SimulationResult simulation;
};

// Parses and checks the cards of a HandInput and runs the simulation with at least
// MIN_ITERATIONS deals; a seed is the run's own (SimulationOptions::seed), so the same seed and
// hand give the same result even while other runs go on, and the process-wide generator is
// left alone. A
// board of 0, 3, 4 or 5 cards sets the hand's street in place to the street it implies.
// Throws InputError with the card, hero count, board count and duplicate messages.
// `precision`: SimulationOptions::precision.
ValidatedHand validate_and_simulate(ordered_json& hand, int iterations,
                                    const std::optional<std::uint64_t>& seed,
                                    const std::string& variant,
                                    const std::optional<double>& precision = std::nullopt);

// The ERROR envelope {"status": "ERROR", "error_code": code, "error_description": message}.
ordered_json error_response(const std::string& code, const std::string& message);

// When the reading came from the local reader's built-in profile (no "vision.profile", and the
// local provider or model override) and holds no hero cards: the name of the first installed
// profile that reads the hero's cards from the image (readers::profile_that_reads), else none.
std::optional<std::string> profile_for_unread_hero(const std::string& image_path,
                                                   const PipelineSettings& settings,
                                                   const std::optional<std::string>& model_override,
                                                   const ordered_json& reading,
                                                   const cv::Mat& decoded = cv::Mat(),
                                                   bool skip_crop = false);

// The whole run: reading, merge, checks, simulation and (options.ultrathink) advice. Every
// failure ends in the returned envelope; the call itself does not throw. Without
// options.opponents the settings' simulation.opponents chooses the count. A reading of the
// built-in profile without hero cards that an installed profile reads adds to the message
// " The {name} profile reads this table: --profile {name}.".
ordered_json pipeline(const std::string& image_path, const PipelineSettings& settings,
                      const PipelineOptions& options,
                      const std::optional<std::string>& model_override = std::nullopt);

} // namespace feltwise::pipeline
