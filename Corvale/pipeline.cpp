/*
 * Turns a screenshot into a result envelope in stages. run_image_analysis reads the image.
 * merge_inputs lays the caller's overrides over the reading and normalises the fields into a hand.
 * validate_and_simulate parses the cards, corrects the street from the board and runs the
 * simulation. pipeline chains these stages and turns failures of the reading, merge, checks and
 * simulation into ERROR envelopes. merge_inputs also records which player count the simulation
 * uses; append_player_counts copies that record into the echo, and players_text renders it for
 * people.
 */
#include "Corvale/pipeline.hpp"

#include "Corvale/strategy.hpp"
#include "Learning/cards.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/hand_fields.hpp"
#include "Learning/hand_input.hpp"
#include "Learning/range.hpp"
#include "Learning/result_envelope.hpp"
#include "platform/errors.hpp"

#include <algorithm>

namespace feltwise::pipeline {
namespace {

namespace fs = std::filesystem;

// hero and board: a list becomes the texts of its elements joined by single spaces.
ordered_json card_text(const ordered_json& value) {
    // Any value other than an array passes unchanged, null included, so the check for missing
    // fields below still sees null.
    return value.is_array() ? ordered_json(engine::card_list_text(value)) : value;
}

} // namespace

// ---- merge ----------------------------------------------------------------------------------

ordered_json merge_inputs(const ordered_json& reading, const PipelineOptions& options) {
    static const ordered_json empty = ordered_json::object();
    // A reading that is not an object is treated as empty, so every field then comes from the
    // overrides or stays null.
    const ordered_json& read = reading.is_object() ? reading : empty;
    // An override that is set wins even when the reading has a value.
    const auto pick = [&](const auto& override_value, const char* key) -> ordered_json {
        if (override_value) {
            return ordered_json(*override_value);
        }
        return engine::record_member(read, key);
    };
    ordered_json players = pick(options.players, "players");
    ordered_json street = pick(options.street, "street");
    ordered_json hero = card_text(pick(options.hero, "hero"));
    ordered_json pot = pick(options.pot, "pot");
    ordered_json hero_stack = pick(options.hero_stack, "hero_stack");
    ordered_json hero_action = pick(options.hero_action, "hero_action");
    ordered_json position = pick(options.position, "position");
    // For the board, empty text means no override, unlike the optional members above. A board
    // absent from both sources becomes empty text rather than null, so a hand is never refused for
    // lacking a board.
    ordered_json board = options.board.empty() ? card_text(engine::record_member(read, "board"))
                                               : ordered_json(options.board);
    if (board.is_null()) {
        board = "";
    }
    ordered_json variant = options.variant ? ordered_json(*options.variant) : "texas_holdem";

    // Only players, street and hero are required. They are named in that order, for example "Could
    // not detect: street, hero.".
    std::vector<std::string> missing;
    if (players.is_null())
        missing.emplace_back("players");
    if (street.is_null())
        missing.emplace_back("street");
    if (hero.is_null())
        missing.emplace_back("hero");
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) {
            if (!names.empty()) {
                names += ", ";
            }
            names += name;
        }
        std::string message = "Could not detect: " + names + "." +
                              " Make sure the poker table is visible on screen and your cards "
                              "are dealt.";
        // The hint about AI models is added only when the hero cards are among the missing fields.
        if (hero.is_null()) {
            message += " Local CV works only with supported poker clients \u2014 try an AI model "
                       "(Claude or GPT) for better compatibility.";
        }
        // No code of its own: the reader saw no hand here.
        throw InputError(message, std::string(engine::UNKNOWN_ERROR_CODE));
    }

    // Letter case is the field readers' (lower case, upper for the position); an unknown
    // action is no action.
    const std::string street_name = engine::read_street(street);
    const std::optional<std::string> action = engine::known_hero_action(hero_action);
    const std::string variant_name = engine::read_variant(variant);
    const std::optional<std::string> seat =
        engine::read_position(position, "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO.");
    const std::int64_t count = engine::read_players(
        players, "Could not convert players value " + dump_line(players) + " to a whole number.");
    engine::check_players(count);

    // The players still in the hand count when the reader tells them and the user asks for
    // them; a count outside 2 to the players at the table is no reading of this table.
    ordered_json in_hand = engine::record_member(read, "players_in_hand");
    // Example: with 6 players at the table, a reading of 4 in the hand is kept, while 7 or 1
    // becomes null.
    if (!in_hand.is_number_integer() || in_hand.get<std::int64_t>() < 2 ||
        in_hand.get<std::int64_t>() > count) {
        in_hand = nullptr;
    }
    // checked_opponents throws InputError for any choice other than in_hand or at_table, and an
    // absent choice means in_hand. Example: 6 at the table and 4 in the hand give players 4 and
    // players_counted "in_hand"; with at_table they give players 6.
    const bool by_hand =
        checked_opponents(options.opponents.value_or(OPPONENTS_IN_HAND)) == OPPONENTS_IN_HAND &&
        !in_hand.is_null();

    engine::HandFields fields;
    fields.players = by_hand ? in_hand.get<std::int64_t>() : count;
    fields.street = street_name;
    fields.hero = value_text(hero);
    fields.board = value_text(board);
    fields.pot = engine::read_amount(pot, "pot");
    fields.hero_stack = engine::read_amount(hero_stack, "hero_stack");
    fields.hero_action = action;
    fields.position = seat;
    fields.variant = variant_name;
    fields.ranges = options.ranges;
    // Ranges are checked against the count the simulation will actually use, not against the table
    // count.
    engine::validate_ranges(fields.ranges, static_cast<int>(fields.players), fields.variant);
    ordered_json hand = engine::make_hand_input(fields);
    // These members are set after make_hand_input returns, so they follow its members in the
    // ordered object.
    hand["players_at_table"] = count;
    hand["players_in_hand"] = in_hand;
    hand["players_counted"] = by_hand ? OPPONENTS_IN_HAND : OPPONENTS_AT_TABLE;
    return hand;
}

void append_player_counts(ordered_json& echo, const ordered_json& hand_input) {
    for (const char* key : {"players_at_table", "players_in_hand", "players_counted"}) {
        echo[key] = engine::record_member(hand_input, key);
    }
}

// Falls back to the bare `players` value when either count is not a whole number. Example: counted
// in_hand with 4 in the hand and 6 at the table gives "4 in the hand of 6"; counted at_table gives
// "6 at the table (4 in the hand)".
std::string players_text(const ordered_json& echo) {
    const auto text = [](const ordered_json& value) {
        return value.is_number_integer() ? std::to_string(value.get<std::int64_t>())
                                         : dump_line(value);
    };
    const ordered_json players = engine::record_member(echo, "players");
    const ordered_json table = engine::record_member(echo, "players_at_table");
    const ordered_json hand = engine::record_member(echo, "players_in_hand");
    if (!hand.is_number_integer() || !table.is_number_integer()) {
        return text(players);
    }
    if (engine::record_member(echo, "players_counted") == OPPONENTS_IN_HAND) {
        return text(hand) + " in the hand of " + text(table);
    }
    return text(table) + " at the table (" + text(hand) + " in the hand)";
}

// ---- checks and simulation ------------------------------------------------------------------

ValidatedHand validate_and_simulate(ordered_json& hand, int iterations,
                                    const std::optional<std::uint64_t>& seed,
                                    const std::string& variant,
                                    const std::optional<double>& precision) {
    ValidatedHand outcome;
    outcome.hero_parsed = engine::parse_cards(hand.at("hero").get<std::string>());
    outcome.board_parsed = engine::parse_cards(hand.at("board").get<std::string>());
    const auto players = hand.at("players").get<std::int64_t>();
    // A board of a street's size names the street; the checks see the corrected one (the
    // hero-count check, which comes first, does not depend on it).
    for (const auto& [street, count] : engine::VALID_STREETS) {
        if (outcome.board_parsed.size() == static_cast<std::size_t>(count)) {
            hand["street"] = std::string(street);
        }
    }
    engine::check_hand(variant, hand.at("street").get<std::string>(), players, outcome.hero_parsed,
                       outcome.board_parsed);
    // The seed goes to this run alone: runs on other threads neither see nor disturb it.
    engine::SimulationOptions run_options;
    run_options.seed = seed;
    run_options.precision = precision;
    // Ranges are passed on only when the hand holds them as an array.
    if (const auto ranges = hand.find("ranges"); ranges != hand.end() && ranges->is_array()) {
        run_options.ranges = ranges->get<std::vector<std::string>>();
    }
    // A request for fewer deals is raised, so 0 iterations runs engine::MIN_ITERATIONS.
    outcome.simulation =
        engine::run_simulation(outcome.hero_parsed, outcome.board_parsed, static_cast<int>(players),
                               std::max(engine::MIN_ITERATIONS, iterations), variant, run_options);
    return outcome;
}

ordered_json error_response(const std::string& code, const std::string& message) {
    return engine::make_error_envelope(code, message);
}

// ---- the whole run --------------------------------------------------------------------------

namespace {

constexpr const char* IMAGE_ANALYSIS_FAILED = "IMAGE_ANALYSIS_FAILED";

} // namespace

ordered_json pipeline(const std::string& image_path, const PipelineSettings& settings,
                      const PipelineOptions& options,
                      const std::optional<std::string>& model_override) {
    std::error_code error;
    // With the error_code overload, exists does not throw; a filesystem error is reported as a
    // missing image before any reader runs.
    if (image_path.empty() || !fs::exists(image_path, error)) {
        return error_response(IMAGE_ANALYSIS_FAILED, "Image not found: " + image_path);
    }
    ordered_json reading;
    try {
        reading =
            run_image_analysis(image_path, settings, model_override, cv::Mat(), options.local);
    } catch (const std::exception& failure) {
        // Any reader failure keeps its message but is reported under IMAGE_ANALYSIS_FAILED.
        return error_response(IMAGE_ANALYSIS_FAILED, failure.what());
    }

    ordered_json hand;
    ValidatedHand outcome;
    try {
        // The defaults taken from the settings go into a copy, so the caller's options stay
        // unchanged. The ranges come from simulation.ranges only when the caller gave none.
        PipelineOptions chosen = options;
        if (!chosen.opponents) {
            chosen.opponents = opponents_setting(settings);
        }
        if (chosen.ranges.empty()) {
            chosen.ranges = engine::read_ranges(
                engine::record_member(settings_section(settings, "simulation"), "ranges"));
        }
        hand = merge_inputs(reading, chosen);
        // Explicit iterations win. Otherwise a precision target selects
        // engine::PRECISION_MAX_ITERATIONS, and without one the settings' default applies.
        const int iterations = options.iterations.value_or(
            options.precision ? engine::PRECISION_MAX_ITERATIONS : default_iterations(settings));
        outcome = validate_and_simulate(hand, iterations, options.seed,
                                        hand.at("variant").get<std::string>(), options.precision);
    } catch (const std::exception& failure) {
        std::string message = failure.what();
        // `hand` is still null only when merge_inputs threw, so the profile hint is never added to
        // failures of the checks or the simulation.
        if (hand.is_null()) {
            // The built-in reader found no hero cards: an installed profile that reads them is
            // named with the option that picks it.
            if (const auto name =
                    profile_for_unread_hero(image_path, settings, model_override, reading,
                                            cv::Mat(), options.local.skip_crop)) {
                message += " The " + *name + " profile reads this table: --profile " + *name + ".";
            }
        }
        // The failure's own code, also when a hint follows its message.
        return engine::make_error_envelope(engine::error_code_of(failure), message);
    }

    engine::OkExtras extras;
    extras.input = engine::make_input_echo(hand, outcome.hero_parsed, outcome.board_parsed);
    append_player_counts(*extras.input, hand);
    // The ranges come last, after every member the echo had before them.
    if (const auto ranges = extras.input->find("ranges"); ranges != extras.input->end()) {
        // ordered_json appends on insert, so erasing the ranges and inserting them again moves
        // them to the end.
        ordered_json texts = *ranges;
        extras.input->erase("ranges");
        (*extras.input)["ranges"] = std::move(texts);
    }
    // A failure of the advice does not turn the result into an ERROR; its message becomes the
    // analysis text instead.
    if (options.ultrathink) {
        try {
            extras.analysis = ultrathink(hand, outcome.simulation, settings);
        } catch (const std::exception& failure) {
            extras.analysis = std::string("[Ultrathink error: ") + failure.what() + "]";
        }
    }
    return engine::make_ok_envelope(outcome.simulation, extras);
}

} // namespace feltwise::pipeline
