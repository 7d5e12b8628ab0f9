// poker_analyzer: reads a poker-table screenshot with the vision model named in
// Image2-Json/config.json and prints the reading as JSON.
#include "Image2-Json/poker_analyzer.hpp"

#include "platform/arguments.hpp"

#include <iostream>

int main(int argc, char** argv) {
    return feltwise::readers::run_poker_analyzer(feltwise::Arguments(argc, argv).words(), std::cout,
                                                 std::cerr);
}
