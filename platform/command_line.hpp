#pragma once
// The programs' one way of running CLI11: --help prints the help and ends with status 0; a
// refused command line prints the help, then "{program}: error: {what}" on standard error and
// ends with status 2 (CLI11's own codes are 105 to 109). Checks that span several options go in
// the app's callback and throw CLI::ValidationError, so that they end the same way.
// Header-only, so that only the programs that parse with CLI11 compile it.

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string_view>

namespace feltwise {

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

} // namespace feltwise
