// local_analyzer: reads a poker-table screenshot with the local reader and prints the reading
// (with --all, every table found on it). "--profile DIR" reads it through a client profile
// instead of the built-in one. LOCAL_CV_SKIP_CROP, LOCAL_CV_DEBUG and LOCAL_CV_DEBUG_DIR are
// read once here, at start.
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/profile_store.hpp"

#include "platform/arguments.hpp"
#include "platform/json_writer.hpp"

#include <chrono>
#include <cmath>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    namespace readers = feltwise::readers;
    feltwise::Arguments args(argc, argv);
    const readers::LocalReadOptions options = readers::local_read_options_from_environment();
    readers::prepare_ocr_process();
    return feltwise::run_reporting_failure(
        [&] {
            const std::string choice = readers::take_profile_option(args);
            if (args.empty()) {
                std::cout << "Usage: local_analyzer <image_path>\n";
                return 1;
            }
            // --all IMAGE: every table found on the screenshot, largest first, as a list.
            const bool all = args[0] == "--all";
            if (all && args.size() < 2) {
                std::cout << "Usage: local_analyzer [--all] <image_path>\n";
                return 1;
            }
            const auto profile = readers::resolve_profile(choice);
            if (all && !profile->builtin) {
                std::cerr << "Error: --all reads with the built-in profile only\n";
                return 1;
            }
            const auto start = std::chrono::steady_clock::now();
            const auto reading =
                all ? readers::analyze_local_all(args[1], options)
                    : readers::analyze_local(args[0], options, readers::default_tesseract_probe(),
                                             *profile);
            const std::chrono::duration<double, std::milli> elapsed =
                std::chrono::steady_clock::now() - start;
            std::cout << feltwise::dump_pretty(reading) << "\n" << std::flush;
            std::cerr << "\n--- Completed in " << std::llround(elapsed.count()) << "ms ---\n";
            return 0;
        },
        std::cerr);
}
