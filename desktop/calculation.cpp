#include "desktop/calculation.hpp"

#include "Corvale/pipeline.hpp"
#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/profile_store.hpp"
#include "Learning/fast_eval.hpp"
#include "desktop/app_logic.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/screen_grab.hpp"
#include "desktop/table_profile.hpp"
#include "platform/errors.hpp"

#include <opencv2/imgproc.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One step's wall and CPU time.
class StepTimer {
  public:
    StepTimer() { restart(); }
    void restart() {
        wall_ = Clock::now();
        cpu_ = thread_cpu_ms();
    }
    void stop(double& wall_ms, double& cpu_ms) const {
        wall_ms = ms_since(wall_);
        cpu_ms = thread_cpu_ms() - cpu_;
    }

  private:
    Clock::time_point wall_;
    double cpu_ = 0;
};

// Removes the temporary PNG when the run ends, however it ends.
class TempFile {
  public:
    explicit TempFile(fs::path path) : path_(std::move(path)) {}
    ~TempFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A fresh private folder (mkdtemp, 0700) in the temporary folder for this run's debug images.
std::string make_debug_folder() {
    std::string pattern = (fs::temp_directory_path() / "feltwise-debug-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw RuntimeError("Cannot create a debug folder in " + fs::temp_directory_path().string() +
                           ": " + std::strerror(errno));
    }
    return pattern;
}

// The run's debug folder when the reader wrote images into it; an empty one is removed.
std::optional<std::string> written_debug_folder(const std::string& folder) {
    if (folder.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_empty(folder, ec) && !ec) {
        return folder;
    }
    fs::remove(folder, ec);
    return std::nullopt;
}

} // namespace

ordered_json make_result_record(const ordered_json& hand, const std::vector<std::string>& hero,
                                const std::vector<std::string>& board,
                                const ordered_json& simulation, std::int64_t elapsed_ms) {
    ordered_json record = ordered_json::object();
    record["status"] = "OK";
    record["result"] = ordered_json::array({simulation});
    ordered_json input = ordered_json::object();
    const auto member = [&](const char* key) {
        const auto found = hand.find(key);
        return found == hand.end() ? ordered_json(nullptr) : *found;
    };
    input["variant"] = member("variant");
    input["players"] = member("players");
    input["street"] = member("street");
    input["hero"] = hero;
    input["board"] = board;
    input["pot"] = member("pot");
    input["hero_stack"] = member("hero_stack");
    input["hero_action"] = member("hero_action");
    input["position"] = member("position");
    pipeline::append_player_counts(input, hand);
    record["input"] = std::move(input);
    record["elapsed_ms"] = elapsed_ms;
    return record;
}

void run_calculation(const RunInputs& inputs, WindowSystem* system, const ScreenGrab& grab,
                     const RunEvents& events, RunTimings* timings) {
    RunTimings local;
    RunTimings& t = timings != nullptr ? *timings : local;
    const auto wall_start = std::chrono::system_clock::now();
    std::string debug_folder;
    try {
        StepTimer step;
        // A window closed since the list was made: say so rather than read the whole screen.
        if (system != nullptr && inputs.handle && window_gone(*system, *inputs.handle)) {
            throw NotFoundError("The window '" + inputs.window_title +
                                "' is gone: press \u21bb to list the open windows again.");
        }
        const RgbImage image = capture_window(system, inputs.handle, grab);
        step.stop(t.capture_ms, t.capture_cpu_ms);

        step.restart();
        std::optional<TempFile> png;
        png.emplace(create_temp_png());
        t.png_path = png->path().string();
        write_png(image, png->path(), 1);
        step.stop(t.png_ms, t.png_cpu_ms);
        try {
            events.status("Analyzing image...");
            step.restart();
            AppSettings record;
            DesktopSettings saved;
            ordered_json settings;
            {
                const std::lock_guard<std::recursive_mutex> guard(settings_lock());
                record = load_app_settings();
                saved = read_desktop_settings(record);
                settings = build_pipeline_settings(saved);
                record["variant"] = inputs.variant;
                save_app_settings(record);
            }
            // The reader writes this run's debug images into a private folder of the run's own.
            readers::LocalReadOptions reading_options;
            reading_options.debug = debug_enabled(record);
            if (reading_options.debug) {
                debug_folder = make_debug_folder();
                reading_options.debug_folder = debug_folder;
            }
            // Skip crop follows the selection, also when the capture fell back.
            reading_options.skip_crop =
                inputs.window_title != ENTIRE_SCREEN && inputs.handle.has_value();
            t.skip_crop = reading_options.skip_crop;
            // The local reader takes the captured pixels as they are instead of decoding the
            // file again (the file stays, for the vision models and the debug images).
            cv::Mat bgr;
            cv::cvtColor(cv::Mat(image.height, image.width, CV_8UC3,
                                 const_cast<std::uint8_t*>(image.pixels.data())),
                         bgr, cv::COLOR_RGB2BGR);
            const ordered_json reading = pipeline::run_image_analysis(
                png->path().string(), settings, inputs.model, bgr, reading_options);
            step.stop(t.reading_ms, t.reading_cpu_ms);

            events.status("Running simulation...");
            step.restart();
            pipeline::PipelineOptions options;
            options.board = "";
            options.variant = inputs.variant;
            options.ultrathink = false;
            options.opponents = pipeline::opponents_setting(settings);
            // Every opponent holds the saved range; the merge checks it and keeps it in the hand.
            const std::vector<std::string> ranges = run_ranges(saved);
            options.ranges = ranges;
            ordered_json hand;
            try {
                hand = pipeline::merge_inputs(reading, options);
            } catch (const std::exception& failure) {
                // The built-in profile read no hero cards: an installed profile that does is
                // named, with where to choose it.
                const auto name =
                    pipeline::profile_for_unread_hero(png->path().string(), settings, inputs.model,
                                                      reading, bgr, reading_options.skip_crop);
                if (!name) {
                    throw;
                }
                throw InputError(std::string(failure.what()) + "\n\nThe " + *name +
                                 " profile reads this table: choose it under \"Table Profile "
                                 "(Local CV)\" in the settings (\u2699).");
            }
            const int iterations = run_deal_bound(saved);
            const std::string variant = hand.value("variant", std::string("texas_holdem"));
            const pipeline::ValidatedHand outcome = pipeline::validate_and_simulate(
                hand, iterations, std::nullopt, variant, run_precision(saved));
            step.stop(t.simulation_ms, t.simulation_cpu_ms);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now() - wall_start)
                                     .count();
            t.debug_folder = written_debug_folder(debug_folder).value_or("");
            ordered_json result =
                make_result_record(hand, outcome.hero_parsed, outcome.board_parsed,
                                   outcome.simulation.to_json(), elapsed);
            if (!ranges.empty()) {
                result["input"]["ranges"] = ranges; // after the present members
            }
            events.success(result);
        } catch (...) {
            png.reset(); // the file goes before the error is shown
            throw;
        }
    } catch (const std::exception& e) {
        // The note names the folder only when the reader wrote images into it.
        const std::optional<std::string> written = written_debug_folder(debug_folder);
        t.debug_folder = written.value_or("");
        events.error("ERROR",
                     with_debug_note(inputs.model, with_key_hint(inputs.model, e.what()), written));
    }
    events.finish();
}

void keep_freed_images_for_reuse() {
#if defined(__GLIBC__)
    // A fixed mmap threshold of 32 MB puts a screen's image in the heap, and the trim
    // threshold keeps the freed ones there for the next calculation.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void warm_up_local_calculation() {
    try {
        const DesktopSettings saved = load_desktop_settings();
        readers::warm_up_local_reader(*readers::resolve_profile(saved.profile));
    } catch (const std::exception&) {
        // An unreadable settings file or an unknown profile: the calculation reports it.
    }
    (void)engine::fast::tables();
}

} // namespace feltwise::desktop
