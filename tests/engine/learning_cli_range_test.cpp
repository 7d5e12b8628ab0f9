/*
 * Checks how opponent ranges reach the engine, the JSON input echo and the text output, whether
 * they come from `--range` options or from the `ranges` member of `--input-json`, and how bad
 * ranges are refused. Each accepted case runs the library through run_library with the FLOP
 * arguments, then compares the envelope's first result with a direct run_simulation call that uses
 * the same seed, cards, player count and iteration count. The command line and the engine must
 * therefore agree figure for figure. Refusals are checked in both text and JSON form.
 */
#include "Learning/result_envelope.hpp"
#include "Learning/simulation.hpp"
#include "learning_cli_helpers.hpp"

#include <gtest/gtest.h>

namespace feltwise::engine {
namespace {

using testing::after_prompt;
using testing::PROMPT;
using testing::run_library;

// Three players, hero As Ks on a Qs 7h 2c flop, seed 5 and 3000 iterations. engine_result repeats
// exactly these values, so changing one side alone breaks the comparisons in the first test.
const std::vector<std::string> FLOP = {"--players", "3",     "--street",     "flop",
                                       "--hero",    "As Ks", "--board",      "Qs 7h 2c",
                                       "--seed",    "5",     "--iterations", "3000"};

// Takes the base list by value, so FLOP itself is never changed when options are appended to a
// copy.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A confirmed run writes the prompt before the JSON, so the prompt is cut off before parsing.
ordered_json envelope_of(const testing::LibraryRun& run) {
    return ordered_json::parse(after_prompt(run.out));
}

// The result the engine gives for FLOP with these ranges.
ordered_json engine_result(const std::vector<std::string>& ranges) {
    // Seed 5 here matches `--seed 5` in FLOP, so both runs draw the same deals.
    SimulationOptions options;
    options.seed = 5;
    options.ranges = ranges;
    // The command line runs pass no `--variant`, and their echo reports texas_holdem, so the
    // engine is called with that variant.
    return run_simulation({"As", "Ks"}, {"Qs", "7h", "2c"}, 3, 3000, "texas_holdem", options)
        .to_json();
}

// Each case gives ranges one way and checks three things: the first result equals the engine's own
// figures, the echo holds ten keys in a fixed order with ranges last, and the echoed ranges are a
// list. A single string member becomes a one-item list, and when both sources are given the
// options replace the member's list.
TEST(LearningCliRanges, OptionsAndMemberReachTheEngineAndTheEcho) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {{"--range", "QQ+, AKo"}, {"QQ+, AKo"}},
        {{"--range", "QQ+", "--range", "top 15%"}, {"QQ+", "top 15%"}},
        {{"--input-json", R"({"ranges": "JJ+"})"}, {"JJ+"}},
        {{"--input-json", R"({"ranges": ["JJ+", "random"]})"}, {"JJ+", "random"}},
        // The option wins over the member.
        {{"--input-json", R"({"ranges": ["JJ+", "random"]})", "--range", "AKs"}, {"AKs"}},
    };
    for (const auto& c : cases) {
        // `--include-input` makes the echo appear; the default input is the phrase line, so every
        // run confirms.
        const auto run = run_library(with(with(FLOP, c.args), {"--json", "--include-input"}));
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        const ordered_json envelope = envelope_of(run);
        EXPECT_EQ(envelope["result"][0], engine_result(c.ranges)) << c.ranges[0];
        std::vector<std::string> keys;
        for (const auto& item : envelope["input"].items()) {
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"variant", "players", "street", "hero", "board", "pot",
                                            "hero_stack", "hero_action", "position", "ranges"}));
        EXPECT_EQ(envelope["input"]["ranges"], ordered_json(c.ranges));
    }
    // The ranges change the figures: against random hands they differ.
    EXPECT_NE(engine_result({"QQ+"}), engine_result({}));
}

// Range text is written back normalized: "qq+, aks@50" becomes "QQ+,AKs@50" with no space after
// the comma, "*" becomes "random", and separate options are joined by "; ". Without ranges,
// neither the text nor the echo mentions them; the echo drops the key rather than writing an empty
// list.
TEST(LearningCliRanges, TextNamesTheRangesOnlyWhenGiven) {
    const auto ranged = run_library(with(FLOP, {"--range", "qq+, aks@50", "--range", "*"}));
    EXPECT_EQ(ranged.exit_code, 0) << ranged.err;
    EXPECT_NE(ranged.out.find("\nStd error%: "), std::string::npos);
    EXPECT_NE(ranged.out.find("\nRanges: QQ+,AKs@50; random\n"), std::string::npos) << ranged.out;
    const auto plain = run_library(with(FLOP, {"--json", "--include-input"}));
    EXPECT_EQ(plain.out.find("Ranges"), std::string::npos);
    EXPECT_FALSE(envelope_of(plain)["input"].contains("ranges"));
    EXPECT_EQ(run_library(FLOP).out.find("Ranges"), std::string::npos);
}

// Every refusal exits 1 with an empty standard output, so no prompt is written and range checks
// run before the confirmation. FLOP has three players and so two opponents: one range fits all of
// them, two fit one each, and three is refused. In JSON mode the whole output parses as the
// envelope, and the code is INVALID_RANGE for every message, including the count, variant and
// member-type messages.
TEST(LearningCliRanges, RefusedRangesEndBeforeTheConfirmation) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--range", "AKx"}, "Invalid range 'AKx' at 'AKx'"},
        {{"--range", "QQ+", "--range", "AK", "--range", "22"},
         "Ranges must be one for every opponent or one per opponent (2)."},
        {{"--range", "QQ+", "--variant", "omaha", "--hero", "As Ks Qh Jh"},
         "Ranges are for Hold'em; Omaha opponents hold random hands."},
        {{"--input-json", R"({"ranges": 5})"},
         "Field 'ranges' must be a range text or a list of range texts."},
        {{"--input-json", R"({"ranges": ["QQ+", null]})"},
         "Field 'ranges' must be a range text or a list of range texts."},
        // Out-of-bounds players are refused later; the grammar is checked at once.
        {{"--players", "40", "--range", "Q+"}, "Invalid range 'Q+' at 'Q+'"},
    };
    for (const auto& c : cases) {
        // No input is given; since the run ends before the prompt, the input is never read.
        const auto text = run_library(with(FLOP, c.args), std::nullopt);
        EXPECT_EQ(text.exit_code, 1) << c.message;
        EXPECT_EQ(text.out, "") << c.message;
        EXPECT_EQ(text.err, "Error: " + c.message + "\n");
        const auto json = run_library(with(with(FLOP, c.args), {"--json"}), std::nullopt);
        EXPECT_EQ(json.exit_code, 1);
        const ordered_json envelope = ordered_json::parse(json.out);
        EXPECT_EQ(envelope["error_code"], "INVALID_RANGE") << c.message;
        EXPECT_EQ(envelope["error_description"], c.message);
    }
}

// Qs lies on the board, so the only hand the range names is impossible. This check needs the known
// cards, so it comes after the prompt, unlike the grammar checks: the output starts with the
// prompt and the run still exits 1.
TEST(LearningCliRanges, ARangeTheKnownCardsEmptyIsAnError) {
    const auto run = run_library(with(FLOP, {"--range", "QsQh", "--json"}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out.rfind(PROMPT, 0), 0u);
    const ordered_json envelope = envelope_of(run);
    EXPECT_EQ(envelope["error_code"], "INVALID_RANGE");
    EXPECT_EQ(envelope["error_description"],
              "Range 'QsQh' holds no hand once the known cards are removed.");
}

} // namespace
} // namespace feltwise::engine
