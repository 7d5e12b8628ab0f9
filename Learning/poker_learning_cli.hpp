#pragma once
// The learning command line: equity of a hand typed in after play (options or JSON), behind a
// typed confirmation phrase, printed as text lines or JSON and optionally posted to a webhook.
//
// Run order: options (refusals exit 2), HandInput from options and JSON (input errors are
// reported before the confirmation), the confirmation (BLOCK, exit 2), card and count checks,
// simulation (with the run's own seed), OK result (exit 0; an ERROR result exits 1), webhook.

#include "Learning/hand_options.hpp"
#include "Learning/webhook.hpp"
#include "platform/json_writer.hpp"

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
inline constexpr std::string_view CONFIRM_PHRASE = "PATVIRTINU, KAD DUOMENYS PATEIKTI RANKA";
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
inline constexpr int DEFAULT_ITERATIONS = 15000;
inline constexpr int MIN_ITERATIONS = 100;

// The options of one run; an absent optional is an option not given.
// The hand options (Learning/hand_options.hpp; iterations DEFAULT_ITERATIONS when not given)
// and the options of this command line.
struct CliOptions : HandOptions {
    // Deal until the standard error of the equity is at most this many points (within the
    // iterations, PRECISION_MAX_ITERATIONS when none are given).
    std::optional<double> precision;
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

// Merges options and JSON input into a HandInput record (see hand_input.hpp) and normalises
// it. Throws InputError with the message of the first problem found.
ordered_json parse_payload(const CliOptions& options);

// Reads a JSON object from a file, decoding it as UTF-8 (a leading byte-order mark skipped),
// then Windows-1257, then Windows-1252, each strictly. Throws InputError.
ordered_json load_json_file_with_fallback(const std::string& path);

// A position text ("sb / bb") in its normal form ("SB/BB"); null, or a text without parts,
// gives null. Throws InputError for an unknown or repeated position or a value not a text.
ordered_json parse_position_value(const ordered_json& value);

// Writes the prompt to `out` (no line break) and reads one line from `in`; true only when the
// trimmed line is the phrase. End of input is not a confirmation.
bool ask_manual_confirm(std::istream& in, std::ostream& out);

// "~" expansion and an absolute path with symbolic links resolved (as far as the path exists).
std::string resolve_input_path(const std::string& path);

// The run after the options were parsed; returns the exit code.
int run_learning_cli(const CliOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err);

} // namespace feltwise::engine
