// Local analyzer benchmark: one analyze_local reading of a 1280 x 720 window shot and of a
// 1920 x 1080 full-screen capture (painted by table_renderer, beside this program), with OCR
// done in-process (the product's way) and by running the `tesseract` program once per OCR call,
// side by side, with the ratio of the two; the full-screen reading against the window-only one;
// and table detection alone, on the reduced copy and at full size.
//
// The per-call path is switched in at link time: every call of readers::ocr_image in this
// program (the card recognizer's and the text reader's) goes through wrapped_ocr below, which
// hands it to the real in-process engine or to ocr_image_by_program. The readings of both paths
// are printed, so a difference between the engines shows.
#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/profile_store.hpp"
#include "Image2-Json/table_finder.hpp"
#include "Image2-Json/text_recognizer.hpp"
#include "platform/json_writer.hpp"
#include "platform/project_root.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace readers = feltwise::readers;

#define OCR_IMAGE_SYMBOL                                                                           \
    "_ZN8feltwise7readers9ocr_imageERKN2cv3MatENS0_11PageSegModeERKNSt7__cxx1112basic_stringIcSt"  \
    "11char_traitsIcESaIcEEE"

namespace {
std::atomic<bool> g_use_program{false};
std::atomic<long> g_calls{0};
} // namespace

std::string real_ocr(const cv::Mat& gray, readers::PageSegMode mode,
                     const std::string& whitelist) __asm__("__real_" OCR_IMAGE_SYMBOL);
std::string wrapped_ocr(const cv::Mat& gray, readers::PageSegMode mode,
                        const std::string& whitelist) __asm__("__wrap_" OCR_IMAGE_SYMBOL);

std::string wrapped_ocr(const cv::Mat& gray, readers::PageSegMode mode,
                        const std::string& whitelist) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    if (g_use_program.load(std::memory_order_relaxed)) {
        return readers::ocr_image_by_program(gray, mode, whitelist);
    }
    return real_ocr(gray, mode, whitelist);
}

namespace {

struct Shot {
    std::string path;
    std::string truth;
};

std::string paint(const std::string& name, const std::string& extra) {
    const auto renderer = feltwise::executable_dir() / "table_renderer";
    if (!std::filesystem::exists(renderer)) {
        throw std::runtime_error("table_renderer not found beside the benchmark");
    }
    const auto dir = std::filesystem::temp_directory_path() / "feltwise-local-analyzer-bench";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / name).string();
    std::string command = "'";
    command += renderer.string();
    command += "' --out '";
    command += file;
    command += "' --hero 'Ah Kd' --board 'Qs Jh 7c 2d' --players 6 --seed 3 ";
    command += extra;
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("table_renderer failed: " + command);
    }
    return file;
}

const std::map<std::string, std::string>& shots() {
    static const std::map<std::string, std::string> all = {
        {"window_1280x720", paint("window.png", "--width 1280 --height 720")},
        {"screen_1920x1080", paint("screen.png", "--width 1280 --height 720 --screen 1920x1080 "
                                                 "--at 400,200")},
    };
    return all;
}

std::map<std::string, std::string> g_readings; // benchmark name -> reading

void BM_AnalyzeLocal(benchmark::State& state, const std::string& shot, bool by_program) {
    const std::string& path = shots().at(shot);
    g_use_program = by_program;
    readers::analyze_local(path); // warm-up: template stores and this thread's engine
    const long calls_before = g_calls.load();
    std::string reading;
    for (auto _ : state) {
        reading = feltwise::dump_line(readers::analyze_local(path));
        benchmark::DoNotOptimize(reading);
    }
    g_use_program = false;
    state.counters["ocr_calls"] = benchmark::Counter(
        static_cast<double>(g_calls.load() - calls_before), benchmark::Counter::kAvgIterations);
    g_readings[std::string("BM_AnalyzeLocal/") + shot + (by_program ? "_program" : "_in_process")] =
        reading;
}

// A warm reading of a window-only shot of the same size through the built-in profile (the
// stand-in client) and through the PokerTH profile (a PokerTH screenshot of its own).
void BM_AnalyzeProfile(benchmark::State& state, bool pokerth) {
    const auto root = feltwise::project_root();
    const std::string path =
        pokerth ? (root / "profiles/pokerth/samples/p6_default_1024x600.png").string()
                : paint("window_1024x600.png", "--width 1024 --height 600");
    const auto profile = readers::resolve_profile(pokerth ? "pokerth" : "");
    readers::LocalReadOptions window_only;
    window_only.skip_crop = true;
    readers::analyze_local(path, window_only, readers::default_tesseract_probe(),
                           *profile); // warm-up
    std::string reading;
    for (auto _ : state) {
        reading = feltwise::dump_line(readers::analyze_local(
            path, window_only, readers::default_tesseract_probe(), *profile));
        benchmark::DoNotOptimize(reading);
    }
    g_readings[std::string("BM_AnalyzeProfile/") + (pokerth ? "pokerth" : "builtin")] = reading;
}

// Console output plus the mean real time of each run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/iterations:"));
            times[name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

} // namespace

// Table detection alone on the full-screen capture: on the reduced copy (as the reader does) and
// on the full-size image.
void BM_FindTables(benchmark::State& state, bool reduced) {
    const cv::Mat image = cv::imread(shots().at("screen_1920x1080"), cv::IMREAD_COLOR);
    std::size_t found = 0;
    for (auto _ : state) {
        const auto tables =
            reduced ? readers::find_tables(image) : readers::find_tables_full(image);
        found = tables.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["tables"] = static_cast<double>(found);
}

BENCHMARK_CAPTURE(BM_FindTables, screen_1920x1080_reduced, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindTables, screen_1920x1080_full_size, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeLocal, window_1280x720_in_process, "window_1280x720", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeLocal, window_1280x720_program, "window_1280x720", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_AnalyzeLocal, screen_1920x1080_in_process, "screen_1920x1080", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeLocal, screen_1920x1080_program, "screen_1920x1080", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_CAPTURE(BM_AnalyzeProfile, builtin_1024x600, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnalyzeProfile, pokerth_1024x600, true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    readers::prepare_ocr_process();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* shot : {"window_1280x720", "screen_1920x1080"}) {
        const std::string base = std::string("BM_AnalyzeLocal/") + shot;
        const auto in_process = reporter.times.find(base + "_in_process");
        const auto program = reporter.times.find(base + "_program");
        if (in_process == reporter.times.end() || program == reporter.times.end()) {
            continue;
        }
        std::cout << shot
                  << ": per-call tesseract / in-process = " << program->second / in_process->second
                  << "\n";
        const std::string a = g_readings[base + "_in_process"];
        const std::string b = g_readings[base + "_program"];
        std::cout << "  in-process reading: " << a << "\n";
        std::cout << "  per-call reading:   " << b << (a == b ? "  (same)" : "  (DIFFERENT)")
                  << "\n";
    }
    const auto window = reporter.times.find("BM_AnalyzeLocal/window_1280x720_in_process");
    const auto screen = reporter.times.find("BM_AnalyzeLocal/screen_1920x1080_in_process");
    if (window != reporter.times.end() && screen != reporter.times.end()) {
        std::cout << "full-screen 1920x1080 / window-only 1280x720 reading (in-process, warm) = "
                  << screen->second / window->second << "\n";
    }
    const auto builtin = reporter.times.find("BM_AnalyzeProfile/builtin_1024x600");
    const auto pokerth = reporter.times.find("BM_AnalyzeProfile/pokerth_1024x600");
    if (builtin != reporter.times.end() && pokerth != reporter.times.end()) {
        std::cout << "1024x600 window: PokerTH profile / built-in profile = "
                  << pokerth->second / builtin->second << "\n";
        std::cout << "  built-in reading: " << g_readings["BM_AnalyzeProfile/builtin"] << "\n";
        std::cout << "  PokerTH reading:  " << g_readings["BM_AnalyzeProfile/pokerth"] << "\n";
    }
    benchmark::Shutdown();
    return 0;
}
