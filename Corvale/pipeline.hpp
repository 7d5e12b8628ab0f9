#pragma once
// The pipeline run: a screenshot file becomes a ResultEnvelope. It calls the screenshot reader
// that the settings or a model override choose (reader_choice.hpp), merges the reading with the
// caller's overrides into a HandInput, checks the cards, runs the equity simulation and, when
// asked, adds strategy advice (strategy.hpp). The settings record and its file are
// pipeline_settings.hpp's.
//
// The steps are offered one by one for the desktop application, which calls
// run_image_analysis, merge_inputs and validate_and_simulate itself; `pipeline` runs them all
// and turns every failure into an ERROR envelope. Nothing is kept between runs. This header
// brings the settings and the reader choice along for those callers.

#include "Corvale/pipeline_settings.hpp"
#include "Corvale/reader_choice.hpp"
#include "Image2-Json/local_read_options.hpp"
#include "Learning/hand_options.hpp"
#include "Learning/simulation.hpp"
#include "platform/json_writer.hpp"
#include "platform/model_vendor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::pipeline {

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

// Merges a reading with the overrides into a HandInput (Learning/hand_input.hpp) and
// normalises it through the hand-field readers (Learning/hand_fields.hpp); an unknown hero
// action becomes null without a message. Throws InputError: "Could not detect: ..." for missing
// players, street or hero (code UNKNOWN_ERROR), the street, variant, position, players, pot and
// hero stack messages.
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
// engine::MIN_ITERATIONS deals; a seed is the run's own (SimulationOptions::seed), so the same
// seed and hand give the same result even while other runs go on, and the process-wide
// generator is left alone. A board of 0, 3, 4 or 5 cards sets the hand's street in place to
// the street it implies. Throws InputError with the card messages and those of
// engine::check_hand (hero count, board count, duplicates).
// `precision`: SimulationOptions::precision.
ValidatedHand validate_and_simulate(ordered_json& hand, int iterations,
                                    const std::optional<std::uint64_t>& seed,
                                    const std::string& variant,
                                    const std::optional<double>& precision = std::nullopt);

// The ERROR envelope {"status": "ERROR", "error_code": code, "error_description": message}.
ordered_json error_response(const std::string& code, const std::string& message);

// The whole run: reading, merge, checks, simulation and (options.ultrathink) advice. Every
// failure ends in the returned envelope; the call itself does not throw. Without
// options.opponents the settings' simulation.opponents chooses the count. A reading of the
// built-in profile without hero cards that an installed profile reads adds to the message
// " The {name} profile reads this table: --profile {name}.".
ordered_json pipeline(const std::string& image_path, const PipelineSettings& settings,
                      const PipelineOptions& options,
                      const std::optional<std::string>& model_override = std::nullopt);

} // namespace feltwise::pipeline
