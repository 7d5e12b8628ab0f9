#pragma once
// One desktop calculation, as the worker runs it: capture, temporary PNG, settings, reading,
// merge, simulation, result record. It touches no widget: it reports through the callbacks of
// RunEvents, which the GUI turns into calls queued on its own thread, in this order: status
// "Analyzing image...", status "Running simulation...", the success or the error, and `finish`
// last on every path. The temporary PNG is removed on every path. A listed window that is gone
// by the time of the run ends it with "The window '...' is gone: ..." before any capture.

#include "desktop/window_list.hpp"
#include "platform/json_writer.hpp"

#include <functional>
#include <optional>
#include <string>

namespace feltwise::desktop {

// What the GUI thread hands the worker when Calculate is pressed.
struct RunInputs {
    std::string model;
    std::string variant;
    std::string window_title;
    std::optional<WindowHandle> handle;
};

struct RunEvents {
    std::function<void(const std::string&)> status;
    std::function<void(const ordered_json&)> success;                  // the result record
    std::function<void(const std::string&, const std::string&)> error; // code, description
    std::function<void()> finish;
};

// Milliseconds spent in each step of the last run (for the benchmark): wall time, and the
// worker's CPU time beside it (a step that waits shows less CPU than wall time).
struct RunTimings {
    double capture_ms = 0;
    double png_ms = 0;
    double reading_ms = 0;
    double simulation_ms = 0;
    double capture_cpu_ms = 0;
    double png_cpu_ms = 0;
    double reading_cpu_ms = 0;
    double simulation_cpu_ms = 0;
    std::string png_path;     // the temporary file the run used (removed by then)
    std::string debug_folder; // where the run's debug images are; empty when none was written
    bool skip_crop = false;   // the reader was told the image is the window (no table search)
};

// The run. `system` may be null (screen grab only); `grab` is the portable screen grab.
void run_calculation(const RunInputs& inputs, WindowSystem* system, const ScreenGrab& grab,
                     const RunEvents& events, RunTimings* timings = nullptr);

// Readies on the calling thread what the first local calculation would otherwise load: the
// local reader's templates for the saved profile, one OCR engine (left for the next worker
// when this thread ends) and the evaluator's tables. Never throws.
void warm_up_local_calculation();

// Has the C library keep freed blocks up to 32 MB for reuse instead of giving each back to the
// system (glibc; nothing elsewhere). Every calculation allocates and frees several images of a
// screen's size, and fresh pages from the system cost a page fault each; the process keeps a
// few tens of MB more. Call once at start, before other threads run.
void keep_freed_images_for_reuse();

// The result record of a successful run: status, result, input, elapsed_ms.
ordered_json make_result_record(const ordered_json& hand, const std::vector<std::string>& hero,
                                const std::vector<std::string>& board,
                                const ordered_json& simulation, std::int64_t elapsed_ms);

} // namespace feltwise::desktop
