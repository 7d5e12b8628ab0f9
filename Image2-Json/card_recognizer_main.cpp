// card_recognizer: reads the hero's and the board's cards of a table screenshot.
#include "Image2-Json/card_recognizer.hpp"

#include "Learning/cards.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace readers = feltwise::readers;
    if (argc < 2) {
        std::cout << "Usage: card_recognizer <image_path> [region]\n"
                  << "Regions: hero_cards, board_cards (default: both)\n";
        return 1;
    }
    const std::string image_path = argv[1];
    const std::vector<std::string> regions =
        argc > 2 ? std::vector<std::string>{argv[2]}
                 : std::vector<std::string>{"hero_cards", "board_cards"};
    try {
        std::cout << "Loaded " << readers::_load_templates()->size() << " card templates"
                  << std::endl;
        for (const auto& region : regions) {
            const auto cards = readers::recognize_from_file(image_path, region);
            std::cout << region << ": "
                      << (cards.empty() ? "(none detected)" : feltwise::engine::join_cards(cards))
                      << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
