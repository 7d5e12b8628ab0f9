#pragma once
// Helpers for tests of the learning command line: one run through the library with text
// streams in place of the standard ones, and the prompt the program writes.

#include "Learning/cli/poker_learning_cli.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace feltwise::engine::testing {

// The built program. The test program's own FELTWISE_BIN_DIR is used: the support library is
// compiled without it, so its program_path() does not know the build folder.
inline std::string cli_program() {
    return std::string(FELTWISE_BIN_DIR) + "/" + std::string(PROGRAM_NAME);
}

inline const std::string PROMPT = "Type exactly '" + std::string(CONFIRM_PHRASE) + "': ";
inline const std::string PHRASE_LINE = std::string(CONFIRM_PHRASE) + "\n";

struct LibraryRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Parses `args` and runs them with `input` as standard input (nothing: empty input).
inline LibraryRun run_library(const std::vector<std::string>& args,
                              const std::optional<std::string>& input = PHRASE_LINE,
                              std::optional<std::chrono::milliseconds> webhook_timeout = {}) {
    std::ostringstream out;
    std::ostringstream err;
    const ParsedArgs parsed = parse_args(args, out, err);
    if (!parsed.options) {
        return {parsed.exit_code, out.str(), err.str()};
    }
    CliOptions options = *parsed.options;
    if (webhook_timeout) {
        options.webhook_timeout = *webhook_timeout;
    }
    std::istringstream in(input.value_or(""));
    const int code = run_learning_cli(options, in, out, err);
    return {code, out.str(), err.str()};
}

// Text after the prompt, or the whole text when it does not start with the prompt.
inline std::string after_prompt(const std::string& out) {
    return out.rfind(PROMPT, 0) == 0 ? out.substr(PROMPT.size()) : out;
}

} // namespace feltwise::engine::testing
