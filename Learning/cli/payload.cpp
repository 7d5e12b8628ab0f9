/*
 * Builds the normalised hand record of one run from CliOptions and at most one JSON source, an
 * --input-json text or an --input-file file. parse_payload reads that source and takes each field
 * from its option or from the JSON member. It then checks the required fields, turns card lists
 * into space-joined texts and refuses "|" in one-value fields. Next it reads the vocabularies,
 * position, amounts and players through the shared field readers, checks the ranges and hands the
 * fields to make_hand_input. The helpers in the unnamed namespace only convert JSON values, and
 * the first failed check throws InputError, which ends the merge.
 */
#include "Learning/cli/payload.hpp"

#include "Learning/cards.hpp"
#include "Learning/cli/input_files.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/hand_fields.hpp"
#include "Learning/hand_input.hpp"
#include "Learning/range.hpp"
#include "Learning/simulation.hpp"
#include "platform/errors.hpp"
#include "platform/real_format.hpp"
#include "platform/text.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace feltwise::engine {
namespace {

namespace fs = std::filesystem;

// A missing key and an explicit JSON null both give null, so the required-field check below treats
// them alike.
ordered_json member_or_null(const ordered_json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? ordered_json(nullptr) : *found;
}

// Keeps integers exact: negative ones go through int64 and parsed non-negative ones (stored
// unsigned by the JSON library) through uint64, e.g. 5 gives "5"; only floating values go through
// format_real.
std::string number_text(const ordered_json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return std::to_string(value.get<std::int64_t>());
    }
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    return format_real(value.get<double>());
}

// The card list text of `hero` or `board`: a text as it is, a number as its decimal text, a
// list as the texts of its elements joined by single spaces. Anything else (true, an object, a
// list inside the list) is no card list.
std::string card_list_text(const ordered_json& value, const char* field) {
    const std::string refusal =
        std::string("Field '") + field + "' must be card text or a list of card texts.";
    auto scalar_text = [&](const ordered_json& item) {
        if (item.is_string()) {
            return item.get<std::string>();
        }
        if (item.is_number()) {
            return number_text(item);
        }
        throw InputError(refusal, std::string(UNKNOWN_ERROR_CODE));
    };
    // A scalar is one card text; a list such as ["As", "Kd"] gives "As Kd", and a list or object
    // nested inside it throws the same refusal.
    if (!value.is_array()) {
        return scalar_text(value);
    }
    std::vector<std::string> texts;
    for (const auto& item : value) {
        texts.push_back(scalar_text(item));
    }
    return join_texts(texts, " ");
}

// Only a text can hold the bar; any other kind gives false and is left to the vocabulary readers.
bool contains_bar(const ordered_json& value) {
    return value.is_string() && value.get_ref<const std::string&>().find('|') != std::string::npos;
}

} // namespace

ordered_json parse_position_value(const ordered_json& value) {
    const auto position = read_position(
        value, "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO or slash combinations.");
    return position ? ordered_json(*position) : ordered_json(nullptr);
}

ordered_json parse_payload(const CliOptions& options) {
    // 1-2: the source of JSON members.
    if (given(options.input_json) && given(options.input_file)) {
        // given() ignores empty texts, so an empty --input-json next to --input-file is no
        // conflict, and the file is read.
        throw InputError("Use only one of --input-json or --input-file.",
                         std::string(UNKNOWN_ERROR_CODE));
    }
    ordered_json payload = ordered_json::object();
    if (given(options.input_json)) {
        payload = parse_input_json(*options.input_json);
    } else if (given(options.input_file)) {
        const std::string path = resolve_input_path(*options.input_file);
        std::error_code error;
        // The error_code overload reports failure instead of throwing, so a missing path and a
        // directory both give the not-found error.
        if (!fs::is_regular_file(fs::path(path), error)) {
            throw InputError("Input file not found: " + path, "INPUT_FILE_NOT_FOUND");
        }
        payload = load_json_file_with_fallback(path);
    }

    // 3: each field from its option when given, else from the JSON member.
    auto text_or_member = [&](const std::optional<std::string>& option, const char* key) {
        return option ? ordered_json(*option) : member_or_null(payload, key);
    };
    ordered_json players =
        options.players ? ordered_json(*options.players) : member_or_null(payload, "players");
    ordered_json street = text_or_member(options.street, "street");
    ordered_json hero = text_or_member(options.hero, "hero");
    ordered_json pot = options.pot ? ordered_json(*options.pot) : member_or_null(payload, "pot");
    ordered_json hero_stack = options.hero_stack ? ordered_json(*options.hero_stack)
                                                 : member_or_null(payload, "hero_stack");
    ordered_json hero_action = text_or_member(options.hero_action, "hero_action");
    ordered_json position = text_or_member(options.position, "position");
    // The board option is a plain text, so an empty one counts as not given; an absent member
    // gives an empty board, and an absent variant gives texas_holdem.
    ordered_json board = !options.board.empty()      ? ordered_json(options.board)
                         : payload.contains("board") ? payload["board"]
                                                     : ordered_json("");
    ordered_json variant = options.variant               ? ordered_json(*options.variant)
                           : payload.contains("variant") ? payload["variant"]
                                                         : ordered_json("texas_holdem");

    // 4: required fields.
    std::vector<std::string> missing;
    // All missing fields are gathered before throwing, e.g. no players and no hero gives "Missing
    // required fields: players, hero.".
    if (players.is_null()) {
        missing.emplace_back("players");
    }
    if (street.is_null()) {
        missing.emplace_back("street");
    }
    if (hero.is_null()) {
        missing.emplace_back("hero");
    }
    if (!missing.empty()) {
        throw InputError("Missing required fields: " + join_texts(missing, ", ") + ".",
                         "MISSING_REQUIRED_FIELDS");
    }

    // 5: lists of cards become card list texts.
    if (hero.is_array()) {
        hero = card_list_text(hero, "hero");
    }
    // A JSON null board is treated the same as an empty one.
    if (board.is_null()) {
        board = "";
    } else if (board.is_array()) {
        board = card_list_text(board, "board");
    }

    // 6-7: one value per field (letter case does not matter here; the field readers below
    // take the case of each field).
    const std::string no_code(UNKNOWN_ERROR_CODE);
    // The bar checks come before the vocabulary readers, so "flop|turn" gets this one-value
    // message instead of an unknown-value one.
    if (contains_bar(street)) {
        throw InputError("Field 'street' must be one value: preflop/flop/turn/river.", no_code);
    }
    if (contains_bar(hero_action)) {
        throw InputError("Field 'hero_action' must be one value: call/raise/fold/check.", no_code);
    }
    if (contains_bar(position)) {
        throw InputError("Field 'position' must use '/' for multiple values, e.g. SB/BB.", no_code);
    }
    if (contains_bar(variant)) {
        throw InputError("Field 'variant' must be one value: texas_holdem or omaha.", no_code);
    }

    // 8: vocabularies; a value of the wrong kind fails the same test.
    const std::string street_name = read_street(street);
    const std::optional<std::string> action = known_hero_action(hero_action);
    // An absent hero_action is allowed and stays empty; only a given value outside the vocabulary
    // is refused.
    if (!hero_action.is_null() && !action) {
        throw InputError("Invalid hero_action. Allowed: call/raise/fold/check.",
                         "INVALID_HERO_ACTION");
    }
    const std::string variant_name = read_variant(variant);

    // 9-12.
    const ordered_json normal_position = parse_position_value(position);
    HandFields fields;
    fields.pot = read_amount(pot, "pot");
    fields.hero_stack = read_amount(hero_stack, "hero_stack");
    fields.players = read_players(players, "Field 'players' must be a whole number.");
    fields.street = street_name;
    // Both fields are card texts or other scalars by now; card_list_text keeps a text, turns a
    // number into its digits and refuses true or an object.
    fields.hero = card_list_text(hero, "hero");
    fields.board = card_list_text(board, "board");
    fields.hero_action = action;
    // A null position (absent, or a text without parts) leaves fields.position unset.
    if (normal_position.is_string()) {
        fields.position = normal_position.get<std::string>();
    }
    fields.variant = variant_name;

    // 13: ranges, from the options when given, else from the member; their grammar is
    // checked here, and their count and variant too when the players are in bounds.
    fields.ranges =
        !options.ranges.empty() ? options.ranges : read_ranges(member_or_null(payload, "ranges"));
    // The count and variant of the ranges are compared only with a player count in bounds;
    // otherwise each range is parsed for its grammar alone, so a bad range text is still refused.
    if (fields.players >= 2 && fields.players <= MAX_PLAYERS) {
        validate_ranges(fields.ranges, static_cast<int>(fields.players), fields.variant);
    } else {
        for (const auto& text : fields.ranges) {
            parse_range(text);
        }
    }
    return make_hand_input(fields);
}

} // namespace feltwise::engine
