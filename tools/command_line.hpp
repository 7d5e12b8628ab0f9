#pragma once
// Option parsing shared by the tools' programs: usage and exit 0 for --help, usage, the error
// and exit 2 for bad options.

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string_view>

namespace feltwise::tools {

// Parses the command line; an exit status when the program should end at once.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                             std::string_view program) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << app.help() << program << ": error: " << e.what() << "\n";
        return 2;
    }
    return std::nullopt;
}

} // namespace feltwise::tools
