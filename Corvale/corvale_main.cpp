// corvale: a poker screenshot through reading, simulation and optional strategy advice.
#include "Corvale/corvale_cli.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return feltwise::pipeline::corvale_main(args, std::cout, std::cerr);
}
