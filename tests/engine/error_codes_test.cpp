#include "Learning/cards.hpp"
#include "Learning/cli/poker_learning_cli.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/hand_fields.hpp"
#include "Learning/result_envelope.hpp"
#include "Learning/simulation.hpp"
#include "platform/errors.hpp"
#include "tests/engine/learning_cli_helpers.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace feltwise::engine {
namespace {

using feltwise::testing::TempDir;

// The code a failure of ours ends with, and whether the failure carried it ("" when the
// wording decided).
struct Outcome {
    std::string code;
    std::string carried;
};

template <typename Call> Outcome outcome_of(Call&& call) {
    try {
        call();
    } catch (const Error& failure) {
        return {error_code_of(failure), failure.code()};
    }
    return {"accepted", "accepted"};
}

CliOptions hand(const char* input_json) {
    CliOptions options;
    options.input_json = input_json;
    return options;
}

// Our own failures carry their code, so the code does not depend on the wording: a path or a
// card in the message cannot move it to another row, and rewording a message keeps its code.
TEST(ErrorCodes, OurFailuresCarryTheirCode) {
    TempDir dir;
    const std::string bad_json = dir.write("bad.json", "{\"players\": ");
    const std::string undecodable = dir.write("odd.json", std::string("{\"x\": \"\x81\x90\"}"));
    // A path that spells another row: the carried code wins over the wording.
    const std::string missing = dir.path() + "/manual confirmation failed or missing.json";
    CliOptions from_missing_file;
    from_missing_file.input_file = missing;
    CliOptions two_sources = hand("{}");
    two_sources.input_file = missing;

    const struct {
        const char* what;
        std::function<void()> call;
        const char* code;
    } cases[] = {
        {"card format", [] { parse_cards("AsKd"); }, "INVALID_CARD_FORMAT"},
        {"card", [] { parse_cards("Ax"); }, "INVALID_CARD"},
        {"duplicate card", [] { parse_cards("As as"); }, "DUPLICATE_CARDS"},
        {"board count",
         [] {
             validate_street_board("flop", {"As", "Kd"});
         },
         "INVALID_BOARD_COUNT"},
        {"card of a run",
         [] {
             run_simulation({"As", "Zz"}, {}, 2, 100, "texas_holdem");
         },
         "INVALID_CARD"},
        {"one player",
         [] {
             run_simulation({"As", "Kd"}, {}, 1, 100, "texas_holdem");
         },
         "INVALID_PLAYERS"},
        {"no cards left",
         [] {
             run_simulation({"As", "Kd", "Qs", "Js"}, {}, 13, 100, "omaha");
         },
         "NOT_ENOUGH_CARDS"},
        {"iterations",
         [] {
             run_simulation({"As", "Kd"}, {}, 2, 0, "texas_holdem");
         },
         "INVALID_ITERATIONS"},
        {"amount", [] { read_amount("lots", "pot"); }, "INVALID_POT"},
        {"negative stack", [] { read_amount(-1, "hero_stack"); }, "INVALID_HERO_STACK"},
        {"position", [] { read_position("HJ", "refused"); }, "INVALID_POSITION"},
        {"repeated position", [] { read_position("SB/SB", "refused"); }, "INVALID_POSITION"},
        {"input json", [] { parse_payload(hand("{")); }, "INVALID_INPUT_JSON"},
        {"missing fields", [] { parse_payload(hand("{}")); }, "MISSING_REQUIRED_FIELDS"},
        {"street", [] { parse_payload(hand(R"({"players":2,"street":"deal","hero":"As Kd"})")); },
         "INVALID_STREET"},
        {"action",
         [] {
             parse_payload(
                 hand(R"({"players":2,"street":"flop","hero":"As Kd","hero_action":"bet"})"));
         },
         "INVALID_HERO_ACTION"},
        {"variant",
         [] {
             parse_payload(
                 hand(R"({"players":2,"street":"flop","hero":"As Kd","variant":"stud"})"));
         },
         "INVALID_VARIANT"},
        {"file not found", [&] { parse_payload(from_missing_file); }, "INPUT_FILE_NOT_FOUND"},
        {"file json", [&] { load_json_file_with_fallback(bad_json); }, "INPUT_FILE_INVALID_JSON"},
        {"file encoding", [&] { load_json_file_with_fallback(undecodable); },
         "INPUT_FILE_DECODE_ERROR"},
        {"street reader", [] { read_street(3); }, "INVALID_STREET"},
        {"variant reader", [] { read_variant("stud"); }, "INVALID_VARIANT"},
        {"players range", [] { check_players(11); }, "INVALID_PLAYERS"},
        {"players of a run",
         [] {
             run_simulation({"As", "Kd"}, {}, 11, 100, "texas_holdem");
         },
         "INVALID_PLAYERS"},
        {"hero count",
         [] {
             check_hand("omaha", "preflop", 2, {"As", "Kd"}, {});
         },
         "INVALID_HERO_CARDS_COUNT"},
        {"hero card on the board",
         [] {
             check_hand("texas_holdem", "flop", 2, {"As", "Kd"}, {"As", "2c", "3d"});
         },
         "DUPLICATE_CARDS"},
        // Failures without a code of their own carry UNKNOWN_ERROR, whatever words they quote.
        {"players no number",
         [] { read_players("invalid street", "Players 'invalid street' are no number."); },
         "UNKNOWN_ERROR"},
        {"one value",
         [] {
             parse_payload(hand(R"({"players":2,"street":"flop|invalid card:","hero":"As Kd"})"));
         },
         "UNKNOWN_ERROR"},
        {"two sources", [&] { parse_payload(two_sources); }, "UNKNOWN_ERROR"},
        {"root no object", [] { parse_payload(hand("[1]")); }, "UNKNOWN_ERROR"},
        {"card list", [] { parse_payload(hand(R"({"players":2,"street":"flop","hero":[true]})")); },
         "UNKNOWN_ERROR"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = outcome_of(c.call);
        EXPECT_EQ(outcome.code, c.code) << c.what;
        EXPECT_EQ(outcome.carried, c.code) << c.what;
    }
}

// The checks of the run itself (hero count, players, a card on both sides) carry theirs too.
TEST(ErrorCodes, RunFailuresCarryTheirCode) {
    const struct {
        std::vector<std::string> args;
        const char* code;
    } cases[] = {
        {{"--players", "2", "--street", "preflop", "--hero", "As Kd Qs"},
         "INVALID_HERO_CARDS_COUNT"},
        {{"--players", "2", "--street", "preflop", "--hero", "As Kd", "--variant", "omaha"},
         "INVALID_HERO_CARDS_COUNT"},
        {{"--players", "11", "--street", "preflop", "--hero", "As Kd"}, "INVALID_PLAYERS"},
        {{"--players", "2", "--street", "flop", "--hero", "As Kd", "--board", "As 2c 3d"},
         "DUPLICATE_CARDS"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.emplace_back("--json");
        const auto run = testing::run_library(args);
        const ordered_json envelope = ordered_json::parse(testing::after_prompt(run.out));
        EXPECT_EQ(envelope["error_code"], c.code) << envelope.dump();
    }
}

// A failure that carries no code (a library's, the machine's, a peer's text) gets the code of
// its wording: the first row whose text occurs in the lower-cased message, else unknown.
TEST(ErrorCodes, OutsideMessagesGetTheCodeOfTheirWording) {
    EXPECT_EQ(error_code_of(std::runtime_error("Reader says: INVALID CARD: ??")), "INVALID_CARD");
    EXPECT_EQ(error_code_of(InputError("Field 'pot' must be positive")), "INVALID_POT");
    EXPECT_EQ(error_code_of(std::runtime_error("Connection refused")), "UNKNOWN_ERROR");
    EXPECT_EQ(error_code_of(std::bad_alloc()), "UNKNOWN_ERROR");
    // "Field 'street' ..." is not row 12's "street '" (the apostrophe must follow a space).
    EXPECT_EQ(error_code_of(InputError("Field 'street' must be one value.")), "UNKNOWN_ERROR");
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

} // namespace
} // namespace feltwise::engine
