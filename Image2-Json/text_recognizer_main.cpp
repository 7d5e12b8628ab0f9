// text_recognizer: reads the pot, the hero's stack and the hand number of a table screenshot by
// OCR and estimates the number of players. "--profile DIR" reads through a client profile.
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/profile_reader.hpp"
#include "Image2-Json/text_recognizer.hpp"

#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace readers = feltwise::readers;
    std::vector<std::string> args(argv, argv + argc);
    try {
        const std::string choice = readers::take_profile_option(args);
        if (args.size() < 2) {
            std::cout << "Usage: text_recognizer <image_path>\n";
            return 1;
        }
        const std::string& image_path = args[1];
        const auto profile = readers::resolve_profile(choice);
        const cv::Mat image = readers::read_bgr_image(image_path);
        if (image.empty()) {
            std::cout << "Cannot read image: " << image_path << "\n";
            return 1;
        }
        std::cout << readers::profile_text_report(image, *profile, readers::default_text_ocr())
                  << std::flush;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
