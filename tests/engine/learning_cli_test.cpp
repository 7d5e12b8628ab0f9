/*
 * Tests the learning command line at three levels: the envelope and hand-input builders, the built
 * program started as a separate process through run_process, and the same flow run in-process
 * through run_library. The tests show a run's order of checks. Option parsing refuses bad options
 * first, with a usage text and exit 2. Missing fields are refused next, with exit 1 and no prompt.
 * Then the prompt is written and one line is read, which must be the confirmation phrase or the
 * run ends with BLOCK and exit 2. Only then are cards, counts and players checked (exit 1) and the
 * hand simulated (exit 0). Expected figures come from run_simulation with the same seed, so
 * outputs are compared as exact text.
 */
#include "Learning/cli/poker_learning_cli.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/hand_input.hpp"
#include "Learning/result_envelope.hpp"
#include "Learning/simulation.hpp"
#include "platform/json_writer.hpp"
#include "platform/real_format.hpp"
#include "tests/engine/learning_cli_helpers.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace feltwise::engine {
namespace {

using feltwise::testing::run_process;
using feltwise::testing::TempDir;
using testing::after_prompt;
using testing::cli_program;
using testing::PHRASE_LINE;
using testing::PROMPT;
using testing::run_library;

// Six players, As Kd on a Qs Jh 2c flop, seed 7; sample_result repeats these values.
const std::vector<std::string> SAMPLE = {"--players", "6",       "--street", "flop",   "--hero",
                                         "As Kd",     "--board", "Qs Jh 2c", "--seed", "7"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Seeds the global generator with 7 right before the run, matching SAMPLE's `--seed 7`. 15000 is
// the default the help text names, so runs without `--iterations` should match this result
// exactly.
SimulationResult sample_result(int iterations = 15000) {
    seed_generator(7);
    return run_simulation({"As", "Kd"}, {"Qs", "Jh", "2c"}, 6, iterations, "texas_holdem");
}

// --- records -------------------------------------------------------------------------------

TEST(Envelopes, EachFormHasItsMembersInOrder) {
    // The members are given in declaration order: iterations, win, tie, loss, equity, method,
    // outcomes and std error, which is also the order the dump writes them. Equity 13.75 is not
    // 12.5 + 1.25/2, which shows that the builder writes the values as given rather than
    // recomputing them.
    const SimulationResult result{200, 12.5, 1.25, 86.25, 13.75, "monte_carlo", 200, 2.4};
    EXPECT_EQ(dump_line(make_ok_envelope(result)),
              R"({"status": "OK", "result": [{"iterations": 200, "win_pct": 12.5, )"
              R"("tie_pct": 1.25, "loss_pct": 86.25, "equity_pct": 13.75, )"
              R"("method": "monte_carlo", "outcomes": 200, "std_error_pct": 2.4}]})");
    // The extras are set in a different order from the one they appear in; the envelope still
    // places them after result as input, analysis, elapsed_ms.
    OkExtras extras;
    extras.elapsed_ms = 42;
    extras.analysis = "Fold.";
    extras.input = ordered_json::object({{"variant", "omaha"}});
    const ordered_json full = make_ok_envelope(result, extras);
    std::vector<std::string> keys;
    for (const auto& item : full.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"status", "result", "input", "analysis", "elapsed_ms"}));
    EXPECT_EQ(full["elapsed_ms"], 42);

    // The one-argument form derives the code from the message text; the two-argument form writes
    // the code it is given.
    EXPECT_EQ(dump_line(make_error_envelope("Players must be between 2 and 10.")),
              R"({"status": "ERROR", "error_code": "INVALID_PLAYERS", )"
              R"("error_description": "Players must be between 2 and 10."})");
    EXPECT_EQ(dump_line(make_error_envelope("CONFIG_ERROR", "Bad settings.")),
              R"({"status": "ERROR", "error_code": "CONFIG_ERROR", )"
              R"("error_description": "Bad settings."})");
    EXPECT_EQ(dump_line(make_block_envelope()),
              R"({"status": "BLOCK", "reason": "Manual confirmation failed or missing."})");
    // The BLOCK envelope carries no code of its own, yet its reason text still maps to
    // MANUAL_CONFIRMATION_FAILED.
    EXPECT_EQ(infer_error_code(make_block_envelope()["reason"].get<std::string>()),
              "MANUAL_CONFIRMATION_FAILED");
}

// make_hand_input keeps its own key order, with variant last and defaulting to texas_holdem, and
// writes unset stack and action as null. make_input_echo moves variant first and replaces hero and
// board with the card lists passed in, so an empty board vector gives [] even though the field
// holds four cards. A pot of 10 is written as 10.0.
TEST(Envelopes, HandInputAndItsEchoKeepTheirKeyOrder) {
    HandFields fields;
    fields.players = 4;
    fields.street = "turn";
    fields.hero = "ah kh";
    fields.board = "2c 3d 4h 5s";
    fields.pot = 10.0;
    fields.position = "SB/BB";
    const ordered_json hand = make_hand_input(fields);
    EXPECT_EQ(dump_line(hand),
              R"({"players": 4, "street": "turn", "hero": "ah kh", "board": "2c 3d 4h 5s", )"
              R"("pot": 10.0, "hero_stack": null, "hero_action": null, "position": "SB/BB", )"
              R"("variant": "texas_holdem"})");
    EXPECT_EQ(dump_line(make_input_echo(hand, {"Ah", "Kh"}, {})),
              R"({"variant": "texas_holdem", "players": 4, "street": "turn", )"
              R"("hero": ["Ah", "Kh"], "board": [], "pot": 10.0, "hero_stack": null, )"
              R"("hero_action": null, "position": "SB/BB"})");
}

// --- the program as a process --------------------------------------------------------------

TEST(LearningCliProgram, TextResultFollowsThePromptLineByLine) {
    // Standard input is the phrase line, so the process confirms.
    const auto run = run_process(cli_program(), SAMPLE, PHRASE_LINE);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const SimulationResult expected = sample_result();
    // The prompt ends without a line break, so "Status: OK" follows on the same line. The figures
    // use format_real, so they match the program's formatting exactly.
    EXPECT_EQ(run.out, PROMPT +
                           "Status: OK\nPlayers: 6\nStreet: flop\nHero: As Kd\n"
                           "Board: Qs Jh 2c\nIterations: 15000\n"
                           "Win%: " +
                           format_real(expected.win_pct) +
                           "\n"
                           "Tie%: " +
                           format_real(expected.tie_pct) +
                           "\n"
                           "Loss%: " +
                           format_real(expected.loss_pct) +
                           "\n"
                           "Equity%: " +
                           format_real(expected.equity_pct) +
                           "\nMethod: monte_carlo\nOutcomes: 15000\nStd error%: " +
                           format_real(expected.std_error_pct) + "\n");
    // At 15000 iterations the standard error stays above 0.2 percentage points. The three shares
    // add up to 100, with 0.02 allowed for rounding.
    EXPECT_GT(expected.std_error_pct, 0.2);
    EXPECT_NEAR(expected.win_pct + expected.tie_pct + expected.loss_pct, 100.0, 0.02);
}

// The extra options are normalized in the echo: "sb / bb" becomes "SB/BB", "Raise" becomes
// "raise", and a pot of 12 is written as 12.0. The pretty print indents by two spaces per level,
// and the hero and board lists put one card per line.
TEST(LearningCliProgram, JsonModeWritesThePromptThenThePrettyEnvelope) {
    const auto run = run_process(cli_program(),
                                 with(SAMPLE, {"--json", "--include-input", "--pot", "12",
                                               "--position", "sb / bb", "--hero-action", "Raise"}),
                                 PHRASE_LINE);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const SimulationResult expected = sample_result();
    const std::string r =
        "    {\n      \"iterations\": 15000,\n      \"win_pct\": " + format_real(expected.win_pct) +
        ",\n      \"tie_pct\": " + format_real(expected.tie_pct) +
        ",\n      \"loss_pct\": " + format_real(expected.loss_pct) +
        ",\n      \"equity_pct\": " + format_real(expected.equity_pct) +
        ",\n      \"method\": \"monte_carlo\",\n      \"outcomes\": 15000,\n"
        "      \"std_error_pct\": " +
        format_real(expected.std_error_pct) + "\n    }\n";
    EXPECT_EQ(run.out, PROMPT + "{\n  \"status\": \"OK\",\n  \"result\": [\n" + r +
                           "  ],\n  \"input\": {\n    \"variant\": \"texas_holdem\",\n"
                           "    \"players\": 6,\n    \"street\": \"flop\",\n"
                           "    \"hero\": [\n      \"As\",\n      \"Kd\"\n    ],\n"
                           "    \"board\": [\n      \"Qs\",\n      \"Jh\",\n      \"2c\"\n    ],\n"
                           "    \"pot\": 12.0,\n    \"hero_stack\": null,\n"
                           "    \"hero_action\": \"raise\",\n    \"position\": \"SB/BB\"\n"
                           "  }\n}\n");
}

// An input that never ends and never breaks its line, like /dev/zero; counts what was read.
class EndlessInput : public std::streambuf {
  public:
    // The total number of bytes handed to the stream; each refill adds 256.
    std::size_t taken = 0;

  protected:
    // Every refill hands out the same zero-filled buffer again. A read therefore never meets the
    // end of input or a line break and can only stop by limiting itself.
    int_type underflow() override {
        setg(buffer_, buffer_, buffer_ + sizeof buffer_);
        taken += sizeof buffer_;
        return traits_type::to_int_type(buffer_[0]);
    }

  private:
    // Zero-initialized, so every byte is '\0'.
    char buffer_[256] = {};
};

// The confirmation read must stop on its own. At most 8192 bytes may be taken, which is at most 32
// refills of 256 bytes. The padded case shows that this limit still admits 3000 leading blanks
// before the phrase.
TEST(LearningCliConfirmation, AnEndlessLineIsRefusedAfterABoundedRead) {
    EndlessInput endless;
    std::istream in(&endless);
    std::ostringstream out;
    EXPECT_FALSE(ask_manual_confirm(in, out));
    EXPECT_LE(endless.taken, 8192U);
    // The phrase itself, with room for blanks around it, is still read.
    std::istringstream padded(std::string(3000, ' ') + std::string(CONFIRM_PHRASE) + "\n");
    EXPECT_TRUE(ask_manual_confirm(padded, out));
}

// Blanks, tabs and a carriage return around the phrase are accepted, and so is a last line with no
// line break. Case changes, a missing comma, a doubled space, an empty line or end of input are
// refused, and only the first line is read. A refusal exits 2 and writes the BLOCK result on
// standard output, leaving standard error empty, in both modes.
TEST(LearningCliProgram, OnlyTheExactPhraseConfirms) {
    const struct {
        std::optional<std::string> input;
        bool confirmed;
    } cases[] = {
        {PHRASE_LINE, true},
        {"   " + std::string(CONFIRM_PHRASE) + " \t\r\n", true},
        {std::string(CONFIRM_PHRASE), true}, // last line without a line break
        {std::nullopt, false},               // end of input at once
        {"\n", false},
        {"patvirtinu, kad duomenys pateikti ranka\n", false},
        {"PATVIRTINU KAD DUOMENYS PATEIKTI RANKA\n", false},
        {"PATVIRTINU,  KAD DUOMENYS PATEIKTI RANKA\n", false},
        {"\n" + PHRASE_LINE, false}, // only the first line counts
    };
    for (const auto& c : cases) {
        const auto text =
            run_process(cli_program(), with(SAMPLE, {"--iterations", "100"}), c.input);
        const auto json =
            run_process(cli_program(), with(SAMPLE, {"--iterations", "100", "--json"}), c.input);
        if (c.confirmed) {
            EXPECT_EQ(text.exit_code, 0) << text.err;
            EXPECT_EQ(text.out.rfind(PROMPT + "Status: OK\n", 0), 0U) << text.out;
            EXPECT_EQ(json.exit_code, 0);
        } else {
            EXPECT_EQ(text.exit_code, 2);
            EXPECT_EQ(text.out,
                      PROMPT + "Status: BLOCK\nReason: Manual confirmation failed or missing.\n");
            EXPECT_EQ(text.err, "");
            EXPECT_EQ(json.exit_code, 2);
            EXPECT_EQ(json.out, PROMPT + dump_pretty(make_block_envelope()) + "\n");
        }
    }
}

// Each case follows SAMPLE, so the rest of the hand is valid. The parser refuses each option
// before any prompt, writing a usage line that starts with the program name, then an error line.
// Options are case-sensitive ("FLOP"), and numbers take no decimals, exponent, comma or hex. A
// flag given a value ("--json=maybe") and an option missing its value are refused too.
TEST(LearningCliProgram, RefusedOptionsExitTwoWithUsageBeforeAnythingRuns) {
    const std::vector<std::vector<std::string>> cases = {
        {"--street", "FLOP"}, {"--street", "showdown"}, {"--players", "6.5"}, {"--players"},
        {"--players", "six"}, {"--iterations", "1e3"},  {"--seed", "x"},      {"--seed", "1.0"},
        {"--pot", "lots"},    {"--hero-stack", "1,5"},  {"--pot", "0x10"},    {"--unknown"},
        {"positional"},       {"--json=maybe"},         {"--input-file"},
    };
    for (const auto& args : cases) {
        const auto run = run_process(cli_program(), with(SAMPLE, args), PHRASE_LINE);
        EXPECT_EQ(run.exit_code, 2) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err.rfind("usage: poker_learning_cli [-h] [--players PLAYERS]", 0), 0U)
            << run.err;
        EXPECT_NE(run.err.find("\npoker_learning_cli: error: "), std::string::npos) << run.err;
    }
}

// Help goes to standard output with exit 0; each option's description is searched for as a
// substring.
TEST(LearningCliProgram, HelpListsEveryOptionAndExitsZero) {
    const auto run = run_process(cli_program(), {"--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const std::string text :
         {"Post-session poker learning CLI (manual input, no OCR).", "Total players (2-10).",
          "Hand street: preflop/flop/turn/river.", "Hero cards, e.g. \"As Kd\".",
          "Board cards, e.g. \"Qs Jh 2c\" (optional on preflop).", "Current pot size.",
          "Hero stack size.", "Hero action: call/raise/fold/check.",
          "Position: BTN/SB/BB/UTG/MP/CO.", "Game variant: texas_holdem or omaha.",
          "Monte Carlo iterations. Default: 15000.",
          "Optional random seed for reproducible simulations.", "Output result in JSON.",
          "Include normalized input object in JSON output payload.",
          "Webhook URL for result delivery (used with --send-webhook).",
          "Send result payload to --webhook-url.",
          "Input JSON string, e.g. "
          "{\"players\":6,\"street\":\"flop\",\"hero\":\"As Kd\",\"board\":\"Qs Jh 2c\"}",
          "Path to JSON file with input payload."}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
    // The phrase the run waits for, what it is for, and how a script reads the envelope.
    EXPECT_NE(run.out.find("\n  PATVIRTINU, KAD DUOMENYS PATEIKTI RANKA\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("typed in after play"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Status: BLOCK (exit code 2)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read the envelope from the first '{'"), std::string::npos) << run.out;
}

// The way --help tells a script to read the JSON envelope works on a real run.
TEST(LearningCliProgram, JsonEnvelopeReadsFromTheFirstBrace) {
    // The prompt is followed directly by '{' with no line break between them. A script that skips
    // to the first brace therefore gets a parseable document.
    const auto run =
        run_process(cli_program(),
                    {"--players", "2", "--street", "flop", "--hero", "As Kd", "--board", "Qs Jh 2c",
                     "--iterations", "200", "--seed", "1", "--json"},
                    std::string(CONFIRM_PHRASE) + "\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string prompt = "Type exactly '" + std::string(CONFIRM_PHRASE) + "': ";
    EXPECT_EQ(run.out.rfind(prompt + "{", 0), 0u) << run.out;
    const auto envelope = nlohmann::json::parse(run.out.substr(run.out.find('{')));
    EXPECT_EQ(envelope["status"], "OK");
}

// Missing fields are found before the prompt: in text mode the message goes to standard error, and
// in JSON mode the envelope goes to standard output and nothing goes to standard error. Hero card
// counts are checked only after confirmation, so the output is exactly the prompt. When the answer
// is "no", the run blocks with exit 2 and the three hero cards are never checked.
TEST(LearningCliProgram, InputErrorsComeBeforeThePromptAndCardErrorsAfterIt) {
    // Missing players: no prompt at all.
    const auto early =
        run_process(cli_program(), {"--street", "flop", "--hero", "As Kd"}, PHRASE_LINE);
    EXPECT_EQ(early.exit_code, 1);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err, "Error: Missing required fields: players.\n");
    const auto early_json =
        run_process(cli_program(), {"--street", "flop", "--hero", "As Kd", "--json"}, PHRASE_LINE);
    EXPECT_EQ(early_json.exit_code, 1);
    EXPECT_EQ(early_json.out,
              "{\n  \"status\": \"ERROR\",\n  \"error_code\": \"MISSING_REQUIRED_FIELDS\",\n"
              "  \"error_description\": \"Missing required fields: players.\"\n}\n");
    EXPECT_EQ(early_json.err, "");

    // Ten players and three hero cards: the confirmation first, then the hero count.
    const auto late =
        run_process(cli_program(), {"--players", "10", "--street", "preflop", "--hero", "As Kd Qh"},
                    PHRASE_LINE);
    EXPECT_EQ(late.exit_code, 1);
    EXPECT_EQ(late.out, PROMPT);
    EXPECT_EQ(late.err, "Error: Texas Hold'em requires exactly 2 hero cards.\n");
    // Unconfirmed, the same hand is blocked before its cards are looked at.
    const auto blocked = run_process(
        cli_program(), {"--players", "10", "--street", "preflop", "--hero", "As Kd Qh"}, "no\n");
    EXPECT_EQ(blocked.exit_code, 2);
}

// --- the run through the library ----------------------------------------------------------

TEST(LearningCliRun, CardAndCountChecksRunInOrderAfterTheConfirmation) {
    // Several cases hold more than one fault, and the message names the first one checked.
    // Examples: the unsplit "AsKd" is reported before the bad board card "Xx". A wrong Omaha hero
    // count is reported before the missing board. Players 11 is reported before the hero-board
    // duplicate As. The players limits hold for values past 64 bits in both directions. "kd" on
    // the board is reported normalized as Kd.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--players", "10", "--street", "flop", "--hero", "AsKd", "--board", "Xx"},
         "Invalid card format: AsKd"},
        {{"--players", "10", "--street", "flop", "--hero", "As Kd", "--board", "Qs Xx"},
         "Invalid card: Xx"},
        {{"--players", "6", "--street", "flop", "--hero", "As As"},
         "Duplicate cards in input: As."},
        {{"--players", "10", "--street", "flop", "--hero", "As Kd Qh Jh", "--variant", "omaha",
          "--board", "2c"},
         "Street 'flop' expects 3 board cards, got 1."},
        {{"--players", "10", "--street", "flop", "--hero", "As Kd", "--variant", "omaha"},
         "Omaha requires exactly 4 hero cards."},
        {{"--players", "10", "--street", "flop", "--hero", "As Kd", "--board", "2c 3c"},
         "Street 'flop' expects 3 board cards, got 2."},
        {{"--players", "11", "--street", "flop", "--hero", "As Kd", "--board", "As 3c 4c"},
         "Players must be between 2 and 10."},
        {{"--players", "10", "--street", "flop", "--hero", "As Kd", "--board", "As 3c 4c"},
         "Duplicate card between hero and board: As."},
        {{"--players", "1", "--street", "preflop", "--hero", "As Kd"},
         "Players must be between 2 and 10."},
        {{"--players", "-9223372036854775808", "--street", "preflop", "--hero", "As Kd"},
         "Players must be between 2 and 10."},
        {{"--players", "99999999999999999999999", "--street", "preflop", "--hero", "As Kd"},
         "Players must be between 2 and 10."},
        {{"--players", "9", "--street", "flop", "--hero", "As Kd", "--board", "As 3c 4c"},
         "Duplicate card between hero and board: As."},
        {{"--players", "9", "--street", "flop", "--hero", "As Kd", "--board", "2c kd 4c"},
         "Duplicate card between hero and board: Kd."},
        {{"--players", "2", "--street", "preflop", "--hero", ""},
         "Texas Hold'em requires exactly 2 hero cards."},
    };
    for (const auto& c : cases) {
        // In text mode the output is exactly the prompt, because the error goes only to standard
        // error.
        const auto text = run_library(c.args);
        EXPECT_EQ(text.exit_code, 1) << c.message;
        EXPECT_EQ(text.out, PROMPT);
        EXPECT_EQ(text.err, "Error: " + c.message + "\n");
        const auto json = run_library(with(c.args, {"--json"}));
        EXPECT_EQ(json.exit_code, 1);
        // In JSON mode the pretty envelope and a line break follow the prompt on standard output.
        EXPECT_EQ(json.out, PROMPT + dump_pretty(make_error_envelope(c.message)) + "\n");
    }
}

// Counts below 100, including 0 and negatives, are raised to 100, and 100 stays 100. 250 is kept
// as given, so only a floor is applied. No webhook line appears unless one is asked for, and
// without `--include-input` there is no input key.
TEST(LearningCliRun, FewerThanAHundredIterationsRunAHundred) {
    for (const std::string iterations : {"10", "0", "-5", "100"}) {
        const auto run = run_library(with(SAMPLE, {"--iterations", iterations}));
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.out.find("\nIterations: 100\n"), std::string::npos) << iterations;
        EXPECT_EQ(run.out.find("Webhook"), std::string::npos);
    }
    const auto run = run_library(with(SAMPLE, {"--iterations", "250", "--json"}));
    const ordered_json envelope = ordered_json::parse(after_prompt(run.out));
    EXPECT_EQ(envelope["result"][0]["iterations"], 250);
    EXPECT_FALSE(envelope.contains("input"));
}

// Equal seeds give identical text output. A preflop hand has no board cards, so the board is
// printed as "-".
TEST(LearningCliRun, SameSeedSameResultAndBoardDashWhenEmpty) {
    const std::vector<std::string> preflop = {"--players",    "3",     "--street", "preflop",
                                              "--hero",       "7h 7d", "--seed",   "11",
                                              "--iterations", "500"};
    const auto first = run_library(preflop);
    const auto second = run_library(preflop);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.out, second.out);
    // Seeds beyond 64 bits are seeds too, taken modulo 2^64.
    auto huge = preflop;
    huge[7] = "18446744073709551627"; // 2^64 + 11
    EXPECT_EQ(run_library(huge).out, first.out);
    huge[7] = "-18446744073709551605"; // -(2^64 - 11)
    EXPECT_EQ(run_library(huge).out, first.out);
    EXPECT_NE(first.out.find("\nBoard: -\n"), std::string::npos) << first.out;
}

// The file has extra leading bytes before the brace, players given as the string "6", street
// "Flop", a hero list with "kd", a comma-separated board and a string seed member. It still gives
// output identical byte for byte to SAMPLE's, so the `--seed 7` option decides the seed, and the
// file's seed member does not change the output.
TEST(LearningCliRun, JsonInputFromAFileAndFromTheOption) {
    TempDir dir;
    const std::string file =
        dir.write("hand.json", "\xEF\xBB\xBF{\"players\": \"6\", \"street\": \"Flop\", \"hero\": "
                               "[\"As\", \"kd\"], \"board\": \"qs,jh,2c\", \"seed\": \"ignored\"}");
    const auto from_file = run_library({"--input-file", file, "--seed", "7", "--json"});
    const auto from_json = run_library(
        {"--input-json", R"({"players":6,"street":"flop","hero":"As Kd","board":"Qs Jh 2c"})",
         "--seed", "7", "--json"});
    const auto from_options = run_library(with(SAMPLE, {"--json"}));
    EXPECT_EQ(from_file.exit_code, 0) << from_file.out;
    EXPECT_EQ(from_file.out, from_options.out);
    EXPECT_EQ(from_json.out, from_options.out);
}

// Odd inputs never crash the run: each gives an envelope with a code that matches its message,
// or a refusal by the option parser.
TEST(LearningCliRun, OddInputsGiveAnEnvelopeOrARefusal) {
    // 20000 nested brackets; the run must still end in an envelope or a refusal.
    const std::string deep(20000, '[');
    const std::vector<std::vector<std::string>> cases = {
        {"--input-json", "{}"},
        {"--input-json", "null"},
        {"--input-json", "[]"},
        {"--input-json", "\"\""},
        {"--input-json", "1e999"},
        {"--input-json", "NaN"},
        {"--input-json", "{\"pot\": NaN}"},
        {"--input-json", "{\"players\": Infinity}"},
        {"--input-json", deep},
        {"--input-json", "{\"x\": " + deep + "}"},
        {"--input-json", "{\"players\": 1e308, \"street\": \"flop\", \"hero\": \"As Kd\"}"},
        {"--input-json", "{\"players\": -1e308, \"street\": \"river\", \"hero\": \"As Kd\"}"},
        {"--input-json", "{\"players\": 6, \"street\": \"\xC5\xBE\", \"hero\": \"As Kd\"}"},
        {"--input-json", "{\"players\": 6, \"street\": \"flop\", \"hero\": \"\xC4\x85\xC4\x8D\"}"},
        {"--input-json", "{\"players\": 6, \"street\": \"flop\", \"hero\": \"\xFF\xFE\"}"},
        {"--input-json", "{\"players\": 6, \"street\": \"flop\", \"hero\": [1, 2.5, -3]}"},
        {"--input-json", "{\"players\": 6, \"street\": \"flop\", \"hero\": 10}"},
        {"--input-json", "{\"players\": 6, \"street\": \"flop\", \"hero\": [], \"board\": {}}"},
        {"--input-json",
         "{\"players\": 6, \"street\": \"preflop\", \"hero\": \"As Kd\", \"pot\": \"1e400\"}"},
        {"--input-json", "{\"players\": 6, \"street\": \"preflop\", \"hero\": \"As Kd\", "
                         "\"hero_stack\": \"-inf\"}"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--pot", "nan"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--pot", "inf"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--hero-stack", "-Infinity"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--pot", "1e308",
         "--hero-stack", "4.9e-324"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--pot", "-0"},
        {"--players", "2", "--street", "preflop", "--hero", "\xC5\xBD\xC5\xBE"},
        {"--players", "2", "--street", "preflop", "--hero", "\t\n"},
        {"--players", "2", "--street", "river", "--hero", "As Kd", "--board", ",,, ,"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--position", ""},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--position", "/"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--hero-action", ""},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--variant", ""},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--variant", "\xC5\xBE"},
        {"--players", "9", "--street", "preflop", "--hero", "As Kd Qs Qd", "--variant", "omaha",
         "--iterations", "2147483648"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--input-file", "/dev/null/x"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--input-file", "/dev/null"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--seed", "-1", "--iterations",
         "-2147483649"},
        {"--players", "2", "--street", "preflop", "--hero", "As Kd", "--seed",
         "18446744073709551615"},
        {"--players", "nan"},
        {"--iterations", "inf"},
        {"--players", ""},
    };
    // Most cases get 100 iterations so they stay short.
    for (auto args : cases) {
        if (std::find(args.begin(), args.end(), "2147483648") == args.end()) {
            args.push_back("--iterations");
            args.push_back("100");
        } else {
            // A huge request stays huge; keep the run short by blocking it at the prompt.
        }
        args.push_back("--json");
        // The 2^31 request is answered "no", so it blocks at the prompt instead of running.
        const bool huge = std::find(args.begin(), args.end(), "2147483648") != args.end();
        const auto run = run_library(args, huge ? std::string("no\n") : PHRASE_LINE);
        // Exit 2 with an empty standard output is a refusal by the option parser, as for
        // "--players nan", which writes only to standard error.
        if (run.exit_code == 2 && run.out.empty()) {
            EXPECT_NE(run.err.find("poker_learning_cli: error: "), std::string::npos);
            continue;
        }
        // Any other run must end with exit 0, 1 or 2 and leave a parseable envelope. after_prompt
        // also handles errors found before the prompt, where no prompt was written.
        ASSERT_TRUE(run.exit_code >= 0 && run.exit_code <= 2) << args[1];
        const ordered_json envelope = ordered_json::parse(after_prompt(run.out));
        const std::string status = envelope["status"].get<std::string>();
        // The code must equal what infer_error_code gives for the message, so code and text always
        // agree.
        if (status == "ERROR") {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(envelope["error_code"],
                      infer_error_code(envelope["error_description"].get<std::string>()));
        } else if (status == "OK") {
            EXPECT_EQ(run.exit_code, 0);
            // Every result member other than method must be a finite number.
            for (const auto& [key, value] : envelope["result"][0].items()) {
                if (key == "method") {
                    EXPECT_TRUE(value == "monte_carlo" || value == "exact") << value;
                    continue;
                }
                ASSERT_TRUE(value.is_number()) << key;
                EXPECT_TRUE(std::isfinite(value.get<double>())) << key;
            }
        } else {
            EXPECT_EQ(status, "BLOCK");
            EXPECT_EQ(run.exit_code, 2);
        }
        // Nothing non-finite reaches the output.
        EXPECT_EQ(run.out.find("NaN"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Infinity"), std::string::npos) << run.out;
    }
}

// A non-finite pot or stack is refused with a field-specific code, whether it arrives as option
// text, as 1e999 (which overflows a double to infinity) or as a JSON string. The output is the
// envelope alone with no prompt, so these values are refused before the confirmation.
TEST(LearningCliRun, NonFinitePotOrStackIsRefusedAsNotANumber) {
    const std::vector<std::string> hand = {"--players", "2",     "--street", "preflop",
                                           "--hero",    "As Kd", "--json"};
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string code;
    } cases[] = {
        {{"--pot", "nan"}, "Field 'pot' must be a number.", "INVALID_POT"},
        {{"--pot", "-inf"}, "Field 'pot' must be a number.", "INVALID_POT"},
        {{"--hero-stack", "1e999"}, "Field 'hero_stack' must be a number.", "INVALID_HERO_STACK"},
        {{"--input-json", R"({"hero_stack": "Infinity"})"},
         "Field 'hero_stack' must be a number.",
         "INVALID_HERO_STACK"},
    };
    for (const auto& c : cases) {
        const auto run = run_library(with(hand, c.args));
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, dump_pretty(make_error_envelope(c.code, c.message)) + "\n");
    }
}

} // namespace
} // namespace feltwise::engine
