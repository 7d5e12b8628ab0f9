#pragma once
// The learning command line: equity of a hand typed in after play (options or JSON), behind a
// typed confirmation phrase, printed as text lines or JSON and optionally posted to a webhook.
//
// Run order: options (refusals exit 2; learning_options.hpp), HandInput from options and JSON
// (payload.hpp, input_files.hpp; input errors are reported before the confirmation), the
// confirmation (BLOCK, exit 2), card and count checks, simulation (with the run's own seed),
// OK result (exit 0; an ERROR result exits 1), webhook.

#include "Learning/cli/input_files.hpp"
#include "Learning/cli/learning_options.hpp"
#include "Learning/cli/payload.hpp"

#include <iosfwd>
#include <string_view>

namespace feltwise::engine {

inline constexpr std::string_view CONFIRM_PHRASE = "PATVIRTINU, KAD DUOMENYS PATEIKTI RANKA";

// Writes the prompt to `out` (no line break) and reads one line from `in`; true only when the
// trimmed line is the phrase. End of input is not a confirmation.
bool ask_manual_confirm(std::istream& in, std::ostream& out);

// The run after the options were parsed; returns the exit code.
int run_learning_cli(const CliOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err);

} // namespace feltwise::engine
