#include "Corvale/pipeline.hpp"

#include "Corvale/strategy.hpp"
#include "Image2-Json/json_reply.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/poker_analyzer.hpp"
#include "Image2-Json/profile_store.hpp"
#include "Image2-Json/white_space.hpp"
#include "Learning/cards.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/hand_fields.hpp"
#include "Learning/hand_input.hpp"
#include "Learning/range.hpp"
#include "Learning/result_envelope.hpp"
#include "platform/errors.hpp"
#include "platform/project_root.hpp"
#include "platform/real_format.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace feltwise::pipeline {
namespace {

namespace fs = std::filesystem;

// The environment variable's value, "" when it is not set.
std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

const ordered_json& empty_object() {
    static const ordered_json empty = ordered_json::object();
    return empty;
}

// A section of the settings, an empty object when it is missing.
const ordered_json& section_of(const PipelineSettings& settings, const char* name) {
    if (!settings.is_object()) {
        return empty_object();
    }
    const auto found = settings.find(name);
    return found != settings.end() && found->is_object() ? *found : empty_object();
}

// A text member of a section; no value when it is missing, not a text or empty.
std::optional<std::string> text_member(const ordered_json& section, const char* key) {
    const auto found = section.find(key);
    if (found == section.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// A text member of a section as written (also when empty), or `fallback` when it is missing or
// not a text.
std::string text_or(const ordered_json& section, const char* key, const std::string& fallback) {
    const auto found = section.find(key);
    return found != section.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The key variable a provider name chooses at load time.
const char* key_variable_for(const std::string& provider) {
    return ascii_lower(provider) == "claude" ? ANTHROPIC_KEY_VARIABLE : OPENAI_KEY_VARIABLE;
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

// Refuses settings values of the wrong kind, so that a typo shows when the file is loaded and
// not as a puzzling failure in the middle of a run.
void check_settings_values(const ordered_json& settings, const fs::path& path) {
    const std::string where = "Invalid value in settings file " + path.string() + ": ";
    if (!settings.is_object()) {
        throw InputError(where + "the file must hold a JSON object, got " + kind_name(settings) +
                         ".");
    }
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
    const auto whole = [&](const char* name, const char* key, std::int64_t low, std::int64_t high) {
        const ordered_json& section = section_of(settings, name);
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
    whole("simulation", "default_iterations", 1, std::numeric_limits<int>::max());
    if (const auto opponents = text_member(section_of(settings, "simulation"), "opponents");
        opponents && *opponents != OPPONENTS_IN_HAND && *opponents != OPPONENTS_AT_TABLE) {
        throw InputError(where + "'simulation.opponents' must be \"in_hand\" or \"at_table\".");
    }
    whole("server", "port", 0, 65535);
    const auto stripe = settings.find("stripe_secret_key");
    if (stripe != settings.end() && !stripe->is_string() && !stripe->is_null()) {
        throw InputError(where + "'stripe_secret_key' must be a text.");
    }
}

// A key from the settings is not sent to a vendor when it is the other vendor's key from the
// environment: the load-time fill-in gives the vision section OPENAI_API_KEY for every provider
// but "claude" (the local one too), and a model override may then choose Anthropic.
std::string unless_other_vendors(const std::string& key, const char* other_variable) {
    const std::string other = env_text(other_variable);
    return !other.empty() && key == other ? std::string() : key;
}

// ---- merge helpers --------------------------------------------------------------------------

ordered_json member_of(const ordered_json& reading, const char* key) {
    const auto found = reading.find(key);
    return found == reading.end() ? ordered_json(nullptr) : *found;
}

// A JSON value as it is written inside a card list or a message.
std::string value_text(const ordered_json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_float()) {
        return format_real(value.get<double>());
    }
    return dump_line(value);
}

// hero and board: a list becomes the texts of its elements joined by single spaces.
ordered_json card_text(const ordered_json& value) {
    if (!value.is_array()) {
        return value;
    }
    std::string text;
    for (const auto& item : value) {
        if (!text.empty()) {
            text += ' ';
        }
        text += value_text(item);
    }
    return text;
}

} // namespace

// ---- settings -------------------------------------------------------------------------------

fs::path settings_file() {
    return project_root() / "Corvale" / "settings.json";
}

PipelineSettings load_settings() {
    return load_settings(settings_file());
}

PipelineSettings load_settings(const fs::path& path) {
    const fs::path absolute = fs::absolute(path).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(absolute, error)) {
        throw NotFoundError("Settings file not found: " + absolute.string());
    }
    std::ifstream in(absolute, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    check_settings_values(settings, absolute);

    ordered_json& vision = settings["vision"];
    if (vision.is_null()) {
        vision = ordered_json::object();
    }
    if (!text_member(vision, "api_key")) {
        const std::string provider = text_or(vision, "provider", DEFAULT_VISION_PROVIDER);
        vision["api_key"] = env_text(key_variable_for(provider));
    }
    const std::string vision_key = vision["api_key"].get<std::string>();

    ordered_json& advice = settings["ultrathink"];
    if (advice.is_null()) {
        advice = ordered_json::object();
    }
    if (!text_member(advice, "api_key")) {
        const std::string provider = text_or(advice, "provider", "claude");
        const std::string from_env = env_text(key_variable_for(provider));
        advice["api_key"] = from_env.empty() ? vision_key : from_env;
    }
    return settings;
}

// ---- reader choice --------------------------------------------------------------------------

std::string provider_for_model(const std::string& model) {
    if (model == "local") {
        return "local";
    }
    if (model.rfind("gpt-", 0) == 0) {
        return "openai";
    }
    if (model.rfind("claude-", 0) == 0) {
        return "claude";
    }
    return model.find("gpt") != std::string::npos ? "openai" : "claude";
}

ordered_json run_image_analysis(const std::string& image_path, const PipelineSettings& settings,
                                const std::optional<std::string>& model_override,
                                const cv::Mat& decoded, const readers::LocalReadOptions& local) {
    const ordered_json& vision = section_of(settings, "vision");
    std::string provider = ascii_lower(text_or(vision, "provider", DEFAULT_VISION_PROVIDER));
    const bool overridden = model_override && !model_override->empty();
    std::string model;
    if (overridden) {
        model = *model_override;
    } else {
        const auto found = vision.find("model");
        if (found == vision.end() || found->is_null()) {
            throw InputError("'model'");
        }
        model = value_text(*found);
    }
    if (overridden) {
        provider = provider_for_model(model);
    }

    ordered_json reading;
    if (provider == "local") {
        // "vision.profile": the client profile of the local reader (a name under profiles/ or
        // a folder); absent or empty, the built-in one.
        const auto profile =
            readers::resolve_profile(text_member(vision, "profile").value_or(""));
        reading = profile->builtin ? readers::analyze_with_local(image_path, decoded, local)
                                   : readers::analyze_local(image_path, local,
                                                            readers::default_tesseract_probe(),
                                                            *profile, decoded);
    } else {
        const bool openai = provider == "openai";
        const char* variable = openai ? OPENAI_KEY_VARIABLE : ANTHROPIC_KEY_VARIABLE;
        const char* other = openai ? ANTHROPIC_KEY_VARIABLE : OPENAI_KEY_VARIABLE;
        std::string key = unless_other_vendors(
            text_member(vision, openai ? "openai_api_key" : "api_key").value_or(""), other);
        if (key.empty()) {
            key = env_text(variable);
        }
        if (key.empty()) {
            throw InputError(std::string("Vision API key not set in settings.json and ") +
                             variable + " env var not found.");
        }
        ordered_json cfg = ordered_json::object();
        cfg["api_key"] = key;
        cfg["model"] = model;
        if (provider == "claude") {
            reading = readers::analyze_with_claude(image_path, cfg);
        } else if (openai) {
            reading = readers::analyze_with_openai(image_path, cfg);
        } else {
            throw InputError("Unknown vision provider: '" + provider +
                             "'. Use 'claude', 'openai', or 'local'.");
        }
    }
    if (!reading.is_object()) {
        std::string shown = dump_line(reading);
        if (shown.size() > 200) {
            shown = shown.substr(0, 200) + "...";
        }
        throw RuntimeError("The screenshot reader returned " + kind_name(reading) +
                           " instead of a JSON object: " + shown);
    }
    return reading;
}

// ---- merge ----------------------------------------------------------------------------------

ordered_json merge_inputs(const ordered_json& reading, const PipelineOptions& options) {
    const ordered_json& read = reading.is_object() ? reading : empty_object();
    const auto pick = [&](const auto& override_value, const char* key) -> ordered_json {
        if (override_value) {
            return ordered_json(*override_value);
        }
        return member_of(read, key);
    };
    ordered_json players = pick(options.players, "players");
    ordered_json street = pick(options.street, "street");
    ordered_json hero = card_text(pick(options.hero, "hero"));
    ordered_json pot = pick(options.pot, "pot");
    ordered_json hero_stack = pick(options.hero_stack, "hero_stack");
    ordered_json hero_action = pick(options.hero_action, "hero_action");
    ordered_json position = pick(options.position, "position");
    ordered_json board =
        options.board.empty() ? card_text(member_of(read, "board")) : ordered_json(options.board);
    if (board.is_null()) {
        board = "";
    }
    ordered_json variant = options.variant ? ordered_json(*options.variant) : "texas_holdem";

    for (ordered_json* text : {&street, &hero_action, &variant}) {
        if (text->is_string()) {
            *text = ascii_lower(text->get<std::string>());
        }
    }
    if (position.is_string()) {
        position = ascii_upper(position.get<std::string>());
    }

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
        if (hero.is_null()) {
            message += " Local CV works only with supported poker clients \u2014 try an AI model "
                       "(Claude or GPT) for better compatibility.";
        }
        throw InputError(message);
    }

    if (!street.is_string() || !engine::street_board_count(street.get<std::string>())) {
        throw InputError("Invalid street. Allowed: preflop/flop/turn/river.");
    }
    std::optional<std::string> action;
    if (hero_action.is_string() && engine::is_valid_hero_action(hero_action.get<std::string>())) {
        action = hero_action.get<std::string>();
    }
    if (!variant.is_string() || !engine::is_valid_variant(variant.get<std::string>())) {
        throw InputError("Invalid variant. Allowed: texas_holdem/omaha.");
    }
    const std::optional<std::string> seat =
        engine::read_position(position, "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO.");
    const std::int64_t count = engine::read_players(
        players, "Could not convert players value " + dump_line(players) + " to a whole number.");
    if (count < 2 || count > engine::MAX_PLAYERS) {
        throw InputError("Players must be between 2 and 10.", "INVALID_PLAYERS");
    }

    // The players still in the hand count when the reader tells them and the user asks for
    // them; a count outside 2 to the players at the table is no reading of this table.
    ordered_json in_hand = member_of(read, "players_in_hand");
    if (!in_hand.is_number_integer() || in_hand.get<std::int64_t>() < 2 ||
        in_hand.get<std::int64_t>() > count) {
        in_hand = nullptr;
    }
    const bool by_hand =
        checked_opponents(options.opponents.value_or(OPPONENTS_IN_HAND)) == OPPONENTS_IN_HAND &&
        !in_hand.is_null();

    engine::HandFields fields;
    fields.players = by_hand ? in_hand.get<std::int64_t>() : count;
    fields.street = street.get<std::string>();
    fields.hero = value_text(hero);
    fields.board = value_text(board);
    fields.pot = engine::read_amount(pot, "pot");
    fields.hero_stack = engine::read_amount(hero_stack, "hero_stack");
    fields.hero_action = action;
    fields.position = seat;
    fields.variant = variant.get<std::string>();
    fields.ranges = options.ranges;
    engine::validate_ranges(fields.ranges, static_cast<int>(fields.players), fields.variant);
    ordered_json hand = engine::make_hand_input(fields);
    hand["players_at_table"] = count;
    hand["players_in_hand"] = in_hand;
    hand["players_counted"] = by_hand ? OPPONENTS_IN_HAND : OPPONENTS_AT_TABLE;
    return hand;
}

std::string opponents_setting(const PipelineSettings& settings) {
    return text_member(section_of(settings, "simulation"), "opponents")
        .value_or(OPPONENTS_IN_HAND);
}

std::string checked_opponents(const std::string& choice) {
    if (choice != OPPONENTS_IN_HAND && choice != OPPONENTS_AT_TABLE) {
        throw InputError("Invalid opponents. Allowed: in_hand/at_table.");
    }
    return choice;
}

void append_player_counts(ordered_json& echo, const ordered_json& hand_input) {
    for (const char* key : {"players_at_table", "players_in_hand", "players_counted"}) {
        echo[key] = member_of(hand_input, key);
    }
}

std::string players_text(const ordered_json& echo) {
    const auto text = [](const ordered_json& value) {
        return value.is_number_integer() ? std::to_string(value.get<std::int64_t>())
                                         : dump_line(value);
    };
    const ordered_json players = member_of(echo, "players");
    const ordered_json table = member_of(echo, "players_at_table");
    const ordered_json hand = member_of(echo, "players_in_hand");
    if (!hand.is_number_integer() || !table.is_number_integer()) {
        return text(players);
    }
    if (member_of(echo, "players_counted") == OPPONENTS_IN_HAND) {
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
    if (variant == "omaha") {
        if (outcome.hero_parsed.size() != 4) {
            throw InputError("Omaha requires exactly 4 hero cards.");
        }
    } else if (outcome.hero_parsed.size() != 2) {
        throw InputError("Texas Hold'em requires exactly 2 hero cards.");
    }
    for (const auto& [street, count] : engine::VALID_STREETS) {
        if (outcome.board_parsed.size() == static_cast<std::size_t>(count)) {
            hand["street"] = std::string(street);
        }
    }
    engine::validate_street_board(hand.at("street").get<std::string>(), outcome.board_parsed);
    for (const auto& card : outcome.hero_parsed) {
        if (std::find(outcome.board_parsed.begin(), outcome.board_parsed.end(), card) !=
            outcome.board_parsed.end()) {
            throw InputError("Duplicate card between hero and board: " + card + ".");
        }
    }
    // The seed goes to this run alone: runs on other threads neither see nor disturb it.
    engine::SimulationOptions run_options;
    run_options.seed = seed;
    run_options.precision = precision;
    if (const auto ranges = hand.find("ranges"); ranges != hand.end() && ranges->is_array()) {
        run_options.ranges = ranges->get<std::vector<std::string>>();
    }
    const auto players = hand.at("players").get<std::int64_t>();
    outcome.simulation =
        engine::run_simulation(outcome.hero_parsed, outcome.board_parsed, static_cast<int>(players),
                               std::max(MIN_ITERATIONS, iterations), variant, run_options);
    return outcome;
}

ordered_json error_response(const std::string& code, const std::string& message) {
    return engine::make_error_envelope(code, message);
}

// ---- the whole run --------------------------------------------------------------------------

namespace {

constexpr const char* IMAGE_ANALYSIS_FAILED = "IMAGE_ANALYSIS_FAILED";

int default_iterations(const PipelineSettings& settings) {
    const ordered_json& simulation = section_of(settings, "simulation");
    const auto found = simulation.find("default_iterations");
    if (found != simulation.end() && found->is_number_integer()) {
        return static_cast<int>(std::clamp<std::int64_t>(found->get<std::int64_t>(), 0,
                                                         std::numeric_limits<int>::max()));
    }
    return DEFAULT_ITERATIONS;
}

} // namespace

std::optional<std::string> profile_for_unread_hero(const std::string& image_path,
                                                   const PipelineSettings& settings,
                                                   const std::optional<std::string>& model_override,
                                                   const ordered_json& reading,
                                                   const cv::Mat& decoded, bool skip_crop) {
    const ordered_json& vision = section_of(settings, "vision");
    const bool overridden = model_override && !model_override->empty();
    const std::string provider =
        overridden ? provider_for_model(*model_override)
                   : ascii_lower(text_or(vision, "provider", DEFAULT_VISION_PROVIDER));
    const std::string profile = text_member(vision, "profile").value_or("");
    const auto hero = reading.find("hero");
    if (provider != "local" || !(profile.empty() || profile == "builtin") ||
        (hero != reading.end() && !hero->is_null())) {
        return std::nullopt;
    }
    return readers::profile_that_reads(image_path, decoded, skip_crop);
}

ordered_json pipeline(const std::string& image_path, const PipelineSettings& settings,
                      const PipelineOptions& options,
                      const std::optional<std::string>& model_override) {
    std::error_code error;
    if (image_path.empty() || !fs::exists(image_path, error)) {
        return error_response(IMAGE_ANALYSIS_FAILED, "Image not found: " + image_path);
    }
    ordered_json reading;
    try {
        reading = run_image_analysis(image_path, settings, model_override, cv::Mat(),
                                     options.local);
    } catch (const std::exception& failure) {
        return error_response(IMAGE_ANALYSIS_FAILED, failure.what());
    }

    ordered_json hand;
    ValidatedHand outcome;
    try {
        PipelineOptions chosen = options;
        if (!chosen.opponents) {
            chosen.opponents = opponents_setting(settings);
        }
        if (chosen.ranges.empty()) {
            chosen.ranges =
                engine::read_ranges(member_of(section_of(settings, "simulation"), "ranges"));
        }
        hand = merge_inputs(reading, chosen);
        const int iterations = options.iterations.value_or(
            options.precision ? engine::PRECISION_MAX_ITERATIONS : default_iterations(settings));
        outcome = validate_and_simulate(hand, iterations, options.seed,
                                        hand.at("variant").get<std::string>(), options.precision);
    } catch (const std::exception& failure) {
        std::string message = failure.what();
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
        ordered_json texts = *ranges;
        extras.input->erase("ranges");
        (*extras.input)["ranges"] = std::move(texts);
    }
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
