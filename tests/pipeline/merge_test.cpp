// Merging a reading with the overrides, and the card checks before the simulation.
#include "Corvale/pipeline.hpp"
#include "Learning/cli/poker_learning_cli.hpp"
#include "Learning/error_codes.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace feltwise::pipeline {
namespace {

// Parses the text as ordered_json, so keys keep the order they were written in; the first test
// compares dumped text and depends on that order.
ordered_json reading(const std::string& text) {
    return ordered_json::parse(text);
}

// The reading every test starts from: a six-handed flop with hero and board as space-separated
// card text, and hero_action and position present but null.
const char* const BASE = R"({"players": 6, "street": "flop", "hero": "As Kd",
                             "board": "Qs Jh 2c", "pot": 1.5, "hero_stack": 20,
                             "hero_action": null, "position": null})";

// Copies BASE and sets one key, adding it if absent, so each case changes a single field while the
// rest stays valid and a refusal can be pinned to that field.
ordered_json base_with(const std::string& key, const ordered_json& value) {
    ordered_json r = reading(BASE);
    r[key] = value;
    return r;
}

// With no overrides the hand keeps the reading's key order and turns hero_stack 20 into 20.0. It
// then appends variant, players_at_table, players_in_hand and players_counted. BASE has no
// players_in_hand, so that stays null and the count falls back to the table: players_at_table 6,
// players_counted "at_table".
TEST(MergeInputs, ReadingValuesMakeTheHandInputInItsOrder) {
    const ordered_json hand = merge_inputs(reading(BASE), {});
    EXPECT_EQ(hand.dump(),
              R"({"players":6,"street":"flop","hero":"As Kd","board":"Qs Jh 2c",)"
              R"("pot":1.5,"hero_stack":20.0,"hero_action":null,"position":null,)"
              R"("variant":"texas_holdem","players_at_table":6,"players_in_hand":null,)"
              R"("players_counted":"at_table"})");
}

TEST(MergeInputs, CountsThePlayersInTheHandUnlessTheTableIsAskedFor) {
    // Each case gives the reading's players_in_hand and the two options. It then gives the
    // expected simulated players, the hand count kept in the output, the players_counted tag and
    // the text players_text must build.
    struct Case {
        ordered_json in_hand;                 // the reading's players_in_hand
        std::optional<std::string> opponents; // the option, none for the default
        std::optional<std::int64_t> players;  // a players override
        std::int64_t simulated;
        ordered_json kept;
        const char* counted;
        const char* text;
    };
    // Worked row: a hand count of 4 with no option simulates 4 players, giving "4 in the hand of
    // 6". Asking for at_table keeps 4 as players_in_hand but simulates 6. A hand count becomes
    // null when it exceeds the table, is 1, or is not an integer JSON value, as "3" and 3.0 show.
    // The override 4 replaces the table size, so 5 no longer fits.
    const std::vector<Case> cases = {
        {4, std::nullopt, std::nullopt, 4, 4, "in_hand", "4 in the hand of 6"},
        {4, "in_hand", std::nullopt, 4, 4, "in_hand", "4 in the hand of 6"},
        {4, "at_table", std::nullopt, 6, 4, "at_table", "6 at the table (4 in the hand)"},
        {6, std::nullopt, std::nullopt, 6, 6, "in_hand", "6 in the hand of 6"},
        {nullptr, std::nullopt, std::nullopt, 6, nullptr, "at_table", "6"},
        // Not a count of this table: more than sit at it, the hero alone, not a whole number.
        {7, std::nullopt, std::nullopt, 6, nullptr, "at_table", "6"},
        {1, std::nullopt, std::nullopt, 6, nullptr, "at_table", "6"},
        {"3", std::nullopt, std::nullopt, 6, nullptr, "at_table", "6"},
        {3.0, std::nullopt, std::nullopt, 6, nullptr, "at_table", "6"},
        // The override sets the players at the table; the hand count still fits within it.
        {3, std::nullopt, 4, 3, 3, "in_hand", "3 in the hand of 4"},
        {5, std::nullopt, 4, 4, nullptr, "at_table", "4"},
    };
    for (const auto& c : cases) {
        PipelineOptions o;
        o.opponents = c.opponents;
        o.players = c.players;
        const ordered_json hand = merge_inputs(base_with("players_in_hand", c.in_hand), o);
        // The label names the failing case in each expectation, with "-" when the opponents option
        // is unset.
        const std::string label = c.in_hand.dump() + " " + c.opponents.value_or("-");
        EXPECT_EQ(hand["players"], c.simulated) << label;
        // players_at_table is the players override when one is given, and otherwise the reading's
        // 6.
        EXPECT_EQ(hand["players_at_table"], c.players.value_or(6)) << label;
        EXPECT_EQ(hand["players_in_hand"], c.kept) << label;
        EXPECT_EQ(hand["players_counted"], c.counted) << label;
        // echo starts with only the simulated count. append_player_counts copies the count fields
        // from hand, and players_text must then build the text from echo alone.
        ordered_json echo = {{"players", hand["players"]}};
        append_player_counts(echo, hand);
        EXPECT_EQ(players_text(echo), c.text) << label;
    }
}

// An opponents value other than in_hand or at_table is refused with code UNKNOWN_ERROR, whether
// the reading has a numeric hand count or null.
TEST(MergeInputs, RefusesAnUnknownOpponentsChoice) {
    PipelineOptions o;
    o.opponents = "everyone";
    for (const ordered_json& in_hand : {ordered_json(4), ordered_json(nullptr)}) {
        try {
            (void)merge_inputs(base_with("players_in_hand", in_hand), o);
            // Reached only when merge_inputs returns instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), "Invalid opponents. Allowed: in_hand/at_table.");
            EXPECT_EQ(e.code(), "UNKNOWN_ERROR");
        }
    }
}

// Every override differs from BASE, so each expectation proves the override won. hero_action and
// variant come out lower-case, and position " btn " is trimmed and upper-cased to "BTN".
TEST(MergeInputs, OverridesReplaceTheReading) {
    PipelineOptions o;
    o.players = 3;
    o.street = "turn";
    o.hero = "7c 7d";
    o.board = "2h 3h 4h 5d";
    // A pot override of 0.0 still replaces the reading's 1.5, so a zero override is not treated as
    // absent.
    o.pot = 0.0;
    o.hero_stack = 9.5;
    o.hero_action = "RAISE";
    o.position = " btn ";
    o.variant = "Omaha";
    const ordered_json hand = merge_inputs(reading(BASE), o);
    EXPECT_EQ(hand["players"], 3);
    EXPECT_EQ(hand["street"], "turn");
    EXPECT_EQ(hand["hero"], "7c 7d");
    EXPECT_EQ(hand["board"], "2h 3h 4h 5d");
    EXPECT_EQ(hand["pot"], 0.0);
    EXPECT_EQ(hand["hero_stack"], 9.5);
    EXPECT_EQ(hand["hero_action"], "raise");
    EXPECT_EQ(hand["position"], "BTN");
    EXPECT_EQ(hand["variant"], "omaha");
}

// An empty board override counts as no override, so the reading's board is kept. When the
// reading's board is null or missing, the result is the empty string rather than null.
TEST(MergeInputs, EmptyBoardOverrideKeepsTheReadingsBoard) {
    PipelineOptions o;
    o.board = "";
    EXPECT_EQ(merge_inputs(reading(BASE), o)["board"], "Qs Jh 2c");
    EXPECT_EQ(merge_inputs(base_with("board", nullptr), o)["board"], "");
    ordered_json without = reading(BASE);
    without.erase("board");
    EXPECT_EQ(merge_inputs(without, o)["board"], "");
}

// Card lists are joined with single spaces and the letters kept as written, so "kd" stays
// lower-case.
TEST(MergeInputs, ListsOfCardsBecomeText) {
    ordered_json r = base_with("hero", ordered_json::array({"As", "kd"}));
    r["board"] = ordered_json::array({"Qs", "Jh", "2c"});
    const ordered_json hand = merge_inputs(r, {});
    EXPECT_EQ(hand["hero"], "As kd");
    EXPECT_EQ(hand["board"], "Qs Jh 2c");
}

// One field, the value put into the reading, and the value expected in the merged hand.
struct Normalised {
    const char* key;
    ordered_json value;
    ordered_json expected;
};

// street and hero_action are lower-cased. hero_action becomes null when it is not an accepted
// action, such as "bet", "pending", a combination or a number. position is trimmed, upper-cased
// and joined with '/' without spaces; empty parts are dropped, giving null when nothing remains.
// players takes numeric text and truncates a float, 6.9 to 6. pot 0 becomes 0.0, and a null
// hero_stack stays null.
TEST(MergeInputs, NormalisesStreetActionAndPosition) {
    const std::vector<Normalised> cases = {
        {"street", "FLOP", "flop"},
        {"hero_action", "Call", "call"},
        {"hero_action", "bet", nullptr},
        {"hero_action", "pending", nullptr},
        {"hero_action", "call|raise", nullptr},
        {"hero_action", 3, nullptr},
        {"position", "sb / bb", "SB/BB"},
        {"position", "  ", nullptr},
        {"position", "//", nullptr},
        {"position", "co/", "CO"},
        {"players", "7", 7},
        {"players", " 4 ", 4},
        {"players", 6.9, 6},
        {"pot", "2.25", 2.25},
        {"pot", 0, 0.0},
        {"hero_stack", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const ordered_json hand = merge_inputs(base_with(c.key, c.value), {});
        EXPECT_EQ(hand[c.key], c.expected) << c.key << " " << c.value.dump();
    }
}

// The field, its value, and the exact message and error code the refusal must carry.
struct Refused {
    const char* key;
    ordered_json value;
    const char* message;
    const char* code;
};

TEST(MergeInputs, RefusesWithTheMessageAndItsCode) {
    // Worked rows: "11" reads as 11 and fails the 2-to-10 range with INVALID_PLAYERS, while "six"
    // and "6.5" fail conversion with UNKNOWN_ERROR. pot text that is not a finite number ("nan",
    // "inf", overflowing "1e999", "$1.50") and arrays give "must be a number". Negatives,
    // including the text "-1", give "must be >= 0". The text "null" as a position is refused
    // rather than read as null.
    const std::vector<Refused> cases = {
        {"street", "flop|turn", "Invalid street. Allowed: preflop/flop/turn/river.",
         "INVALID_STREET"},
        {"street", "showdown", "Invalid street. Allowed: preflop/flop/turn/river.",
         "INVALID_STREET"},
        {"street", 3, "Invalid street. Allowed: preflop/flop/turn/river.", "INVALID_STREET"},
        {"position", "null", "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO.", "INVALID_POSITION"},
        {"position", "SB|BB", "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO.",
         "INVALID_POSITION"},
        {"position", "HJ", "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO.", "INVALID_POSITION"},
        {"position", 5, "Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO.", "INVALID_POSITION"},
        {"players", 1, "Players must be between 2 and 10.", "INVALID_PLAYERS"},
        {"players", 11, "Players must be between 2 and 10.", "INVALID_PLAYERS"},
        {"players", "11", "Players must be between 2 and 10.", "INVALID_PLAYERS"},
        {"players", "six", "Could not convert players value \"six\" to a whole number.",
         "UNKNOWN_ERROR"},
        {"players", "6.5", "Could not convert players value \"6.5\" to a whole number.",
         "UNKNOWN_ERROR"},
        // The value quoted in the message does not choose a code by its words.
        {"players", "invalid street",
         "Could not convert players value \"invalid street\" to a whole number.", "UNKNOWN_ERROR"},
        {"pot", -0.5, "Field 'pot' must be >= 0.", "INVALID_POT"},
        {"pot", "-1", "Field 'pot' must be >= 0.", "INVALID_POT"},
        {"pot", "$1.50", "Field 'pot' must be a number.", "INVALID_POT"},
        {"pot", "nan", "Field 'pot' must be a number.", "INVALID_POT"},
        {"pot", "inf", "Field 'pot' must be a number.", "INVALID_POT"},
        {"pot", "1e999", "Field 'pot' must be a number.", "INVALID_POT"},
        {"pot", ordered_json::array({1}), "Field 'pot' must be a number.", "INVALID_POT"},
        {"hero_stack", -3, "Field 'hero_stack' must be >= 0.", "INVALID_HERO_STACK"},
        {"hero_stack", "lots", "Field 'hero_stack' must be a number.", "INVALID_HERO_STACK"},
        {"position", "SB/SB", "Invalid position: duplicate values in slash combination.",
         "INVALID_POSITION"},
    };
    for (const auto& c : cases) {
        try {
            merge_inputs(base_with(c.key, c.value), {});
            ADD_FAILURE() << c.key << " " << c.value.dump() << " was accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.key << " " << c.value.dump();
            // The code is read through engine::error_code_of, the same function the last test uses
            // for both readers.
            EXPECT_EQ(engine::error_code_of(e), c.code) << e.what();
        }
    }
}

// EXPECT_THROW needs the InputError to leave the block, so the inner catch checks the message and
// then rethrows.
TEST(MergeInputs, RefusesAnUnknownVariant) {
    PipelineOptions o;
    o.variant = "stud";
    EXPECT_THROW(
        {
            try {
                merge_inputs(reading(BASE), o);
            } catch (const InputError& e) {
                EXPECT_STREQ(e.what(), "Invalid variant. Allowed: texas_holdem/omaha.");
                // Without this rethrow the exception would stop here and EXPECT_THROW would report
                // that nothing was thrown.
                throw;
            }
        },
        InputError);
}

// The message lists missing fields in a fixed order, players then street then hero, whatever order
// the case nulls them in. In these cases local_hint is added only when hero is among them.
TEST(MergeInputs, NamesWhatWasNotDetected) {
    const std::string tail =
        " Make sure the poker table is visible on screen and your cards are dealt.";
    const std::string local_hint = " Local CV works only with supported poker clients \u2014 try "
                                   "an AI model (Claude or GPT) for better compatibility.";
    struct Case {
        std::vector<const char*> absent;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"players", "hero"}, "Could not detect: players, hero." + tail + local_hint},
        {{"players"}, "Could not detect: players." + tail},
        {{"hero", "street", "players"},
         "Could not detect: players, street, hero." + tail + local_hint},
        {{"street"}, "Could not detect: street." + tail},
    };
    for (const auto& c : cases) {
        ordered_json r = reading(BASE);
        for (const char* key : c.absent) {
            // Fields are nulled here, not erased, so null counts as not detected.
            r[key] = nullptr;
        }
        try {
            merge_inputs(r, {});
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.code(), "UNKNOWN_ERROR");
        }
    }
    // An override fills what the reader missed.
    ordered_json r = reading(BASE);
    // Here the key is erased instead, and the hero override fills it, so nothing is missing and
    // the merge succeeds with the override's cards.
    r.erase("hero");
    PipelineOptions o;
    o.hero = "Ah Ad";
    EXPECT_EQ(merge_inputs(r, o)["hero"], "Ah Ad");
}

// ---- validate_and_simulate -------------------------------------------------------------------

ordered_json hand_of(const std::string& street, const std::string& hero, const std::string& board,
                     const std::string& variant = "texas_holdem") {
    // Street, hero, board and variant all come from overrides. The reading's board is nulled
    // first, so an empty board override yields "" instead of falling back to "Qs Jh 2c".
    PipelineOptions o;
    o.street = street;
    o.hero = hero;
    o.board = board;
    o.variant = variant;
    ordered_json r = reading(BASE);
    r["board"] = nullptr;
    return merge_inputs(r, o);
}

// validate_and_simulate rewrites hand["street"] in place from the board count: 0, 3, 4 and 5 cards
// give preflop, flop, turn and river. Each case starts from a street that does not match: river
// for the empty board, preflop otherwise.
TEST(ValidateAndSimulate, TheBoardCountSetsTheStreetInPlace) {
    const std::vector<std::pair<std::string, std::string>> cases = {{"", "preflop"},
                                                                    {"Qs Jh 2c", "flop"},
                                                                    {"Qs Jh 2c 9d", "turn"},
                                                                    {"Qs Jh 2c 9d 3h", "river"}};
    for (const auto& [board, street] : cases) {
        ordered_json hand = hand_of(board.empty() ? "river" : "preflop", "As Kd", board);
        // 200 requested iterations with seed 5; the result must report exactly 200.
        const ValidatedHand v = validate_and_simulate(hand, 200, 5, "texas_holdem");
        EXPECT_EQ(hand["street"], street) << board;
        EXPECT_EQ(v.simulation.iterations, 200);
        EXPECT_EQ(v.hero_parsed, (std::vector<std::string>{"As", "Kd"}));
        // Each card is two characters, with spaces between, so n cards take 3n-1 characters: "Qs
        // Jh 2c" is 8 long, and (8+1)/3 = 3.
        EXPECT_EQ(v.board_parsed.size(), board.empty() ? 0U : (board.size() + 1) / 3);
    }
}

// A board count that matches no street (1, 2 or 6 cards) is refused against the street given. The
// hero must hold 2 cards for texas_holdem and 4 for omaha. A repeated card is named in the
// message, with different wording for a hero-board clash and for a repeat inside the hero cards.
TEST(ValidateAndSimulate, RefusesBadCardsAndCounts) {
    struct Case {
        std::string street, hero, board, variant, message, code;
    };
    const std::vector<Case> cases = {
        {"flop", "As Kd", "Qs Jh", "texas_holdem", "Street 'flop' expects 3 board cards, got 2.",
         "INVALID_BOARD_COUNT"},
        {"preflop", "As Kd", "Qs", "texas_holdem", "Street 'preflop' expects 0 board cards, got 1.",
         "INVALID_BOARD_COUNT"},
        {"river", "As Kd", "2c 3c 4c 5c 6c 7c", "texas_holdem",
         "Street 'river' expects 5 board cards, got 6.", "INVALID_BOARD_COUNT"},
        {"flop", "As Kd Qd", "", "texas_holdem", "Texas Hold'em requires exactly 2 hero cards.",
         "INVALID_HERO_CARDS_COUNT"},
        {"flop", "As Kd", "", "omaha", "Omaha requires exactly 4 hero cards.",
         "INVALID_HERO_CARDS_COUNT"},
        {"flop", "As Ks", "As 2c 3d", "texas_holdem", "Duplicate card between hero and board: As.",
         "DUPLICATE_CARDS"},
        {"flop", "As Ks", "2c Ks 3d", "texas_holdem", "Duplicate card between hero and board: Ks.",
         "DUPLICATE_CARDS"},
        {"flop", "As As", "", "texas_holdem", "Duplicate cards in input: As.", "DUPLICATE_CARDS"},
        {"flop", "Ax Kd", "", "texas_holdem", "Invalid card: Ax", "INVALID_CARD"},
        // The hero count comes before the board count and the duplicates.
        {"flop", "As Kd Qd", "As 2c", "texas_holdem",
         "Texas Hold'em requires exactly 2 hero cards.", "INVALID_HERO_CARDS_COUNT"},
    };
    for (const auto& c : cases) {
        ordered_json hand = hand_of(c.street, c.hero, c.board, c.variant);
        try {
            // No seed is given; every case must throw rather than return.
            validate_and_simulate(hand, 100, std::nullopt, c.variant);
            ADD_FAILURE() << c.hero << " / " << c.board << " accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.code(), c.code) << e.what();
        }
    }
}

// A request for 50 iterations runs 100, while 300 runs 300, so 100 acts as a floor here.
TEST(ValidateAndSimulate, RunsAtLeastOneHundredDealsAndRepeatsWithASeed) {
    ordered_json hand = hand_of("flop", "As Kd", "Qs Jh 2c");
    const auto first = validate_and_simulate(hand, 50, 11, "texas_holdem").simulation;
    const auto second = validate_and_simulate(hand, 50, 11, "texas_holdem").simulation;
    EXPECT_EQ(first.iterations, 100);
    // With seed 11 on both runs, the two whole simulation results must compare equal.
    EXPECT_EQ(first, second);
    ordered_json omaha = hand_of("flop", "As Kd 7h 7c", "Qs Jh 2c", "omaha");
    EXPECT_EQ(validate_and_simulate(omaha, 300, 3, "omaha").simulation.iterations, 300);
}

// error_response builds the error object with keys in the order status, error_code,
// error_description.
TEST(ErrorResponse, IsTheErrorForm) {
    EXPECT_EQ(error_response("CONFIG_ERROR", "bad").dump(),
              R"({"status":"ERROR","error_code":"CONFIG_ERROR","error_description":"bad"})");
}

// The learning command line and the pipeline read the hand fields through one reader: a value
// one of them takes, the other takes the same way, and a value one refuses, the other refuses
// with the same code.
TEST(MergeInputs, ReadsHandFieldsAsTheLearningCommandLineDoes) {
    // The cases mix values both readers accept and values both refuse, such as "inf", "SB/SB" and
    // a numeric street.
    const struct {
        const char* key;
        ordered_json value;
    } cases[] = {
        {"pot", "2.5"},           {"pot", " +4 "},
        {"pot", "inf"},           {"pot", "1e999"},
        {"pot", "0x10"},          {"pot", true},
        {"hero_stack", "-0.0"},   {"hero_stack", "nan"},
        {"position", "SB/SB"},    {"position", " co / btn "},
        {"position", "//"},       {"position", "UTG/utg"},
        {"players", "4"},         {"players", 3.7},
        {"players", "4.0"},       {"street", "Flop"},
        {"street", "showdown"},   {"street", 3},
        {"hero_action", "RAISE"},
    };
    for (const auto& c : cases) {
        ordered_json payload = reading(BASE);
        // Erasing and re-adding board moves it to the end of the payload's key order with the same
        // text.
        payload.erase("board");
        payload["board"] = "Qs Jh 2c";
        payload[c.key] = c.value;
        engine::CliOptions options;
        // The learning reader gets the payload as JSON text through CliOptions, while merge_inputs
        // gets the parsed object.
        options.input_json = payload.dump();
        // "OK" stays when a reader returns. A refusal replaces it with the code from
        // engine::error_code_of, so a refusal on one side only shows up as differing codes.
        std::string learning_code = "OK";
        std::string pipeline_code = "OK";
        ordered_json learning_value;
        ordered_json pipeline_value;
        try {
            learning_value = engine::parse_payload(options)[c.key];
        } catch (const Error& e) {
            learning_code = engine::error_code_of(e);
        }
        try {
            pipeline_value = merge_inputs(payload, {})[c.key];
        } catch (const Error& e) {
            pipeline_code = engine::error_code_of(e);
        }
        EXPECT_EQ(learning_code, pipeline_code) << c.key << " " << c.value.dump();
        // When both readers refuse, both values stay default-constructed null and compare equal,
        // so only the codes decide those cases.
        EXPECT_EQ(learning_value, pipeline_value) << c.key << " " << c.value.dump();
    }
}

} // namespace
} // namespace feltwise::pipeline
