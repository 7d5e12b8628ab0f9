// poker_learning_cli: equity of a hand typed in after play. See
// Learning/cli/poker_learning_cli.hpp.

#include "Learning/cli/poker_learning_cli.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = feltwise::engine::parse_args(args, std::cout, std::cerr);
    if (!parsed.options) {
        return parsed.exit_code;
    }
    return feltwise::engine::run_learning_cli(*parsed.options, std::cin, std::cout, std::cerr);
}
