#pragma once
// Small decisions of the desktop windows that need no widget: time text, equity colour, the
// debug-folder and key notes of an error, the precision line, the iterations field, the idle
// status line. The Qt shell (gui/) only draws what these return.

#include <cstdint>
#include <optional>
#include <string>

namespace feltwise::desktop {

// "850ms" below one second; from 1000 ms on the seconds with one decimal and "s", the tenth
// rounded to nearest with ties to even ("1.2s" for 1250 ms, "12.3s" for 12345 ms).
std::string format_elapsed(std::int64_t ms);

// GREEN from 50, YELLOW from 25, RED below (palette values).
const char* equity_colour(double equity);

// The error text a run shows: the message, and for the local model a message that mentions
// "hero" or "detect" (any case) gets the note naming the folder where the run's debug images
// were written, when they were (`debug_folder`; none in normal mode or when the reading stopped
// before writing them).
std::string with_debug_note(const std::string& model, const std::string& message,
                            const std::optional<std::string>& debug_folder);

// The line under the equity: "exact" for an exact count, "± 0.35" (two decimals) for the
// standard error of a Monte Carlo result, "" for a result without them.
std::string precision_text(const std::optional<std::string>& method,
                           const std::optional<double>& std_error_pct);

// The error text for a vision model's missing key (the pipeline's "... API key not set ..." or
// "... API key is empty ..."): the message and where to go next, the settings for the key or the
// local reader that needs none. Other messages and the local model come back unchanged.
std::string with_key_hint(const std::string& model, const std::string& message);

// The iterations entry as saved: the trimmed text read as a whole decimal number with an
// optional sign, else DEFAULT_ITERATIONS (also beyond 64 bits). No range test.
std::int64_t parse_iterations(const std::string& text);

// The status line with no run under way: what follow mode is doing, then on its own line why
// the hotkey is not held; either may be empty.
std::string idle_status_text(const std::string& follow_note, const std::string& hotkey_problem);

} // namespace feltwise::desktop
