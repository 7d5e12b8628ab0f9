// table_regions: draws the reader's table regions over a screenshot for visual calibration.
#include "Image2-Json/table_regions.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cout << "Usage: table_regions <image_path> [output_path]\n"
                  << "Draws region overlays on the image for visual calibration.\n";
        return 1;
    }
    try {
        feltwise::readers::calibrate(argv[1], argc > 2 ? argv[2] : "");
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
