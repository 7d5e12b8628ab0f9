#pragma once
// The options of the learning command line: the hand options both command lines share
// (Learning/hand_options.hpp) and this program's own (precision, exact-count budget, output
// form, webhook, JSON input). A refused command line prints the usage line and
// "poker_learning_cli: error: ..." on standard error and ends the run with exit code 2.

#include "Learning/hand_options.hpp"
#include "Learning/simulation.hpp"
#include "platform/webhook.hpp"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::engine {

inline constexpr std::string_view PROGRAM_NAME = "poker_learning_cli";
inline constexpr std::string_view PROGRAM_DESCRIPTION =
    "Post-session poker learning CLI (manual input, no OCR).";
// The end of --help: the confirmation phrase, what it is for, and how a script reads the JSON
// envelope behind the prompt.
inline constexpr std::string_view HELP_FOOTER =
    "Confirmation: before it runs, the program asks on standard input for the phrase\n"
    "  PATVIRTINU, KAD DUOMENYS PATEIKTI RANKA\n"
    "(Lithuanian for \"I confirm the data were entered by hand\"): you confirm that the hand\n"
    "was typed in after play, not read from a table in play. Any other line, or no input,\n"
    "ends the run with Status: BLOCK (exit code 2). A script pipes the phrase in:\n"
    "  echo 'PATVIRTINU, KAD DUOMENYS PATEIKTI RANKA' | poker_learning_cli --json ...\n"
    "With --json the prompt still comes first on standard output, on the same line as the\n"
    "envelope: read the envelope from the first '{' (for example sed '1s/^[^{]*//', or\n"
    "json.loads(out[out.index('{'):]) in Python).\n";

// The options of one run; an absent optional is an option not given.
// The hand options (Learning/hand_options.hpp; iterations DEFAULT_ITERATIONS of
// Learning/simulation.hpp when not given)
// and the options of this command line.
struct CliOptions : HandOptions {
    // The exact-count budget (SimulationOptions::exact_budget); 0 always deals.
    std::optional<std::int64_t> exact_budget;
    bool json = false;
    bool include_input = false;
    std::optional<std::string> webhook_url;
    bool send_webhook = false;
    std::optional<std::string> input_json;
    std::optional<std::string> input_file;
    // Not an option: the webhook's time-out, shortened by tests.
    std::chrono::milliseconds webhook_timeout = WEBHOOK_TIMEOUT;
};

struct ParsedArgs {
    std::optional<CliOptions> options; // absent when the run ends here
    int exit_code = 0;                 // then: 0 after --help, 2 after a refusal
};

// Parses the arguments (without the program name). --help writes the help text to `out`; a
// refusal writes a usage line and "poker_learning_cli: error: ..." to `err`.
ParsedArgs parse_args(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// A text option that counts as given: present and not empty (an empty --input-json,
// --input-file or --webhook-url is no value).
inline bool given(const std::optional<std::string>& value) {
    return value && !value->empty();
}

} // namespace feltwise::engine
