// card_recognizer: reads the hero's and the board's cards of a table screenshot.
// "--profile DIR" reads them through a client profile instead of the built-in one.
#include "Image2-Json/card_recognizer.hpp"
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/profile_reader.hpp"
#include "Image2-Json/profile_store.hpp"

#include "Learning/cards.hpp"
#include "platform/arguments.hpp"
#include "platform/errors.hpp"

#include <iostream>
#include <string>
#include <vector>

// Takes the profile option out of the arguments first, so what remains is the image path and an
// optional region. With no region given, hero_cards and board_cards are both read and printed one
// per line. On each pass, the built-in profile goes through recognize_from_file. A client profile
// instead decodes the image in the loop and uses the overload that takes the profile.
int main(int argc, char** argv) {
    namespace readers = feltwise::readers;
    feltwise::Arguments args(argc, argv);
    return feltwise::run_reporting_failure(
        [&] {
            const std::string choice = readers::take_profile_option(args);
            // Without an image path the usage is printed and the run exits 1.
            if (args.empty()) {
                std::cout << "Usage: card_recognizer <image_path> [region]\n"
                          << "Regions: hero_cards, board_cards (default: both)\n";
                return 1;
            }
            const std::string image_path = args[0];
            const std::vector<std::string> regions =
                args.size() > 1 ? std::vector<std::string>{args[1]}
                                : std::vector<std::string>{"hero_cards", "board_cards"};
            const auto profile = readers::resolve_profile(choice);
            // The count line reports whole-card templates for the built-in profile, but the
            // profile's rank and suit templates for a client profile.
            if (profile->builtin) {
                std::cout << "Loaded " << readers::load_templates()->size() << " card templates"
                          << std::endl;
            } else {
                std::cout << "Profile " << profile->name << ": "
                          << profile->rank_templates()->size() << " rank and "
                          << profile->suit_templates()->size() << " suit templates" << std::endl;
            }
            for (const auto& region : regions) {
                std::vector<std::string> cards;
                if (profile->builtin) {
                    cards = readers::recognize_from_file(image_path, region);
                } else {
                    const cv::Mat image = readers::read_bgr_image(image_path);
                    if (image.empty()) {
                        throw feltwise::NotFoundError("Cannot read image: " + image_path);
                    }
                    cards = readers::recognize_cards(image, *profile, region);
                }
                // An empty result prints "(none detected)"; otherwise join_cards formats the card
                // strings.
                std::cout << region << ": "
                          << (cards.empty() ? "(none detected)"
                                            : feltwise::engine::join_cards(cards))
                          << std::endl;
            }
            return 0;
        },
        std::cerr);
}
