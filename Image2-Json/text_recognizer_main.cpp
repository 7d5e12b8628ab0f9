// text_recognizer: reads the pot, the hero's stack and the hand number of a table screenshot by
// OCR and estimates the number of players. "--profile DIR" reads through a client profile.
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/profile_reader.hpp"
#include "Image2-Json/profile_store.hpp"
#include "Image2-Json/text_recognizer.hpp"

#include "platform/arguments.hpp"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    namespace readers = feltwise::readers;
    feltwise::Arguments args(argc, argv);
    return feltwise::run_reporting_failure(
        [&] {
            const std::string choice = readers::take_profile_option(args);
            if (args.empty()) {
                std::cout << "Usage: text_recognizer <image_path>\n";
                return 1;
            }
            const std::string& image_path = args[0];
            const auto profile = readers::resolve_profile(choice);
            const cv::Mat image = readers::read_bgr_image(image_path);
            if (image.empty()) {
                std::cout << "Cannot read image: " << image_path << "\n";
                return 1;
            }
            std::cout << readers::profile_text_report(image, *profile, readers::default_text_ocr())
                      << std::flush;
            return 0;
        },
        std::cerr);
}
