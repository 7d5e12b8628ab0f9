// text_recognizer: reads the pot, the hero's stack and the hand number of a table screenshot by
// OCR and estimates the number of players.
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/text_recognizer.hpp"

#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    namespace readers = feltwise::readers;
    if (argc < 2) {
        std::cout << "Usage: text_recognizer <image_path>\n";
        return 1;
    }
    const std::string image_path = argv[1];
    try {
        const cv::Mat image = readers::read_bgr_image(image_path);
        if (image.empty()) {
            std::cout << "Cannot read image: " << image_path << "\n";
            return 1;
        }
        std::cout << readers::text_report(image, readers::default_text_ocr()) << std::flush;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
