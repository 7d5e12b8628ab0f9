// local_analyzer: reads a poker-table screenshot with the local reader and prints the reading
// (with --all, every table found on it).
#include "Image2-Json/local_analyzer.hpp"

#include "platform/json_writer.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cout << "Usage: local_analyzer <image_path>\n";
        return 1;
    }
    // --all IMAGE: every table found on the screenshot, largest first, as a list.
    const bool all = std::string(argv[1]) == "--all";
    if (all && argc < 3) {
        std::cout << "Usage: local_analyzer [--all] <image_path>\n";
        return 1;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const auto reading = all ? feltwise::readers::analyze_local_all(argv[2])
                                 : feltwise::readers::analyze_local(argv[1]);
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        std::cout << feltwise::dump_pretty(reading) << "\n" << std::flush;
        std::cerr << "\n--- Completed in " << std::llround(elapsed.count()) << "ms ---\n";
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
