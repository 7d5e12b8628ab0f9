#include "Learning/error_codes.hpp"
#include "Learning/hand_fields.hpp"
#include "Learning/result_envelope.hpp"
#include "Learning/simulation.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace feltwise::engine {
namespace {

// Every message the command line, the card parser and the simulation can raise, with its code.
TEST(ErrorCodes, EveryFailureMessageReachesItsCode) {
    const struct {
        const char* message;
        const char* code;
    } cases[] = {
        {"Manual confirmation failed or missing.", "MANUAL_CONFIRMATION_FAILED"},
        {"Use only one of --input-json or --input-file.", "UNKNOWN_ERROR"},
        {"Invalid --input-json: syntax error while parsing value - invalid literal; last read: "
         "'x'",
         "INVALID_INPUT_JSON"},
        {"Input file not found: /tmp/none.json", "INPUT_FILE_NOT_FOUND"},
        {"Invalid JSON in file /tmp/a.json (decoded as cp1257): parse error at line 1, column 2",
         "INPUT_FILE_INVALID_JSON"},
        {"Input JSON root must be an object, got array.", "UNKNOWN_ERROR"},
        {"Could not decode input file /tmp/a.json. Tried encodings: utf-8-sig, utf-8, cp1257, "
         "cp1252. Details: utf-8-sig: byte 0x81 at position 0: invalid start byte",
         "INPUT_FILE_DECODE_ERROR"},
        {"Missing required fields: players, hero.", "MISSING_REQUIRED_FIELDS"},
        {"Field 'hero' cannot be null.", "HERO_NULL"},
        {"Field 'street' must be one value: preflop/flop/turn/river.", "UNKNOWN_ERROR"},
        {"Field 'hero_action' must be one value: call/raise/fold/check.", "UNKNOWN_ERROR"},
        {"Field 'position' must use '/' for multiple values, e.g. SB/BB.", "UNKNOWN_ERROR"},
        {"Field 'variant' must be one value: texas_holdem or omaha.", "UNKNOWN_ERROR"},
        {"Invalid street. Allowed: preflop/flop/turn/river.", "INVALID_STREET"},
        {"Invalid hero_action. Allowed: call/raise/fold/check.", "INVALID_HERO_ACTION"},
        {"Invalid variant. Allowed: texas_holdem/omaha.", "INVALID_VARIANT"},
        {"Invalid position. Allowed: BTN/SB/BB/UTG/MP/CO or slash combinations.",
         "INVALID_POSITION"},
        {"Invalid position: duplicate values in slash combination.", "INVALID_POSITION"},
        {"Field 'pot' must be a number.", "INVALID_POT"},
        {"Field 'pot' must be >= 0.", "INVALID_POT"},
        {"Field 'hero_stack' must be a number.", "INVALID_HERO_STACK"},
        {"Field 'hero_stack' must be >= 0.", "INVALID_HERO_STACK"},
        {"Field 'players' must be a whole number.", "UNKNOWN_ERROR"},
        {"Invalid card format: AsKd", "INVALID_CARD_FORMAT"},
        {"Invalid card: Ax", "INVALID_CARD"},
        {"Duplicate cards in input.", "DUPLICATE_CARDS"},
        {"Duplicate cards in input: As.", "DUPLICATE_CARDS"},
        {"Omaha requires exactly 4 hero cards.", "INVALID_HERO_CARDS_COUNT"},
        {"Texas Hold'em requires exactly 2 hero cards.", "INVALID_HERO_CARDS_COUNT"},
        {"Street 'flop' expects 3 board cards, got 2.", "INVALID_BOARD_COUNT"},
        {"Players must be between 2 and 10.", "INVALID_PLAYERS"},
        {"Duplicate card between hero and board.", "DUPLICATE_CARDS"},
        {"Duplicate card between hero and board: Qs.", "DUPLICATE_CARDS"},
        {"Invalid card in hand/board: Zz", "INVALID_CARD"},
        {"Players must be at least 2.", "INVALID_PLAYERS"},
        {"Not enough cards for the requested simulation.", "NOT_ENOUGH_CARDS"},
        {"Could not read input file /tmp/a.json: Permission denied", "UNKNOWN_ERROR"},
        {"", "UNKNOWN_ERROR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(infer_error_code(c.message), c.code) << c.message;
    }
}

TEST(ErrorCodes, RowsAreTriedInOrderOnTheLowerCasedMessage) {
    // Case does not matter.
    EXPECT_EQ(infer_error_code("INVALID STREET"), "INVALID_STREET");
    // The first matching row wins: row 8 ("invalid street") before row 12 ("street '").
    EXPECT_EQ(infer_error_code("Invalid street 'x'"), "INVALID_STREET");
    // Row 14 before row 15: "invalid card in hand/board" is not "invalid card:".
    EXPECT_EQ(infer_error_code("invalid card in hand/board: invalid card: x"), "INVALID_CARD");
    // "Invalid card format" is row 13, ahead of "invalid card:".
    EXPECT_EQ(infer_error_code("Invalid card format: invalid card: x"), "INVALID_CARD_FORMAT");
    // Row 1 is ahead of all others.
    EXPECT_EQ(infer_error_code("missing required fields; manual confirmation failed or missing"),
              "MANUAL_CONFIRMATION_FAILED");
    // Found anywhere in the message.
    EXPECT_EQ(infer_error_code("pipeline: not enough cards for the requested simulation!"),
              "NOT_ENOUGH_CARDS");
}

// A failure of ours carries its code, so its wording no longer decides it; a failure without
// one (a library's, or ours where the wording is the rule) still goes by the table.
TEST(ErrorCodes, CarriedCodeWinsOverTheWording) {
    const InputError carried("Players must be between 2 and 10 (ten seats).", "INVALID_PLAYERS");
    EXPECT_EQ(error_code_of(carried), "INVALID_PLAYERS");
    EXPECT_EQ(make_error_envelope(carried)["error_code"], "INVALID_PLAYERS");
    EXPECT_EQ(make_error_envelope(carried)["error_description"], carried.what());

    EXPECT_EQ(error_code_of(InputError("Invalid street. Allowed: preflop/flop/turn/river.")),
              "INVALID_STREET");
    EXPECT_EQ(error_code_of(std::runtime_error("Field 'pot' must be a number.")), "INVALID_POT");
    EXPECT_EQ(error_code_of(std::bad_alloc()), "UNKNOWN_ERROR");
}

// The hand fields raise their codes themselves, whatever a later rewording of the text.
TEST(ErrorCodes, HandFieldFailuresCarryTheirCodes) {
    const auto code_of = [](auto&& read) {
        try {
            read();
        } catch (const Error& failure) {
            return failure.code();
        }
        return std::string("accepted");
    };
    EXPECT_EQ(code_of([] { read_amount("lots", "pot"); }), "INVALID_POT");
    EXPECT_EQ(code_of([] { read_amount(-1, "hero_stack"); }), "INVALID_HERO_STACK");
    EXPECT_EQ(code_of([] { read_position("SB/SB", "refused"); }), "INVALID_POSITION");
    EXPECT_EQ(code_of([] { read_position("HJ", "refused"); }), "INVALID_POSITION");
    // A count that is no number keeps the wording's code (unknown), as documented.
    EXPECT_EQ(code_of([] { read_players("six", "refused"); }), "");
    // The run's own bounds, which the service answers with the same codes.
    EXPECT_EQ(code_of([] { run_simulation({"As", "Kd"}, {}, 2, 0, "texas_holdem"); }),
              "INVALID_ITERATIONS");
    SimulationOptions options;
    options.precision = 0.0;
    EXPECT_EQ(
        code_of([&] { run_simulation({"As", "Kd"}, {}, 2, 100, "texas_holdem", options); }),
        "INVALID_PRECISION");
}

} // namespace
} // namespace feltwise::engine
