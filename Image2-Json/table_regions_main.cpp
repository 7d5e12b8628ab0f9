// table_regions: draws the reader's table regions over a screenshot for visual calibration.
#include "Image2-Json/table_regions.hpp"

#include "platform/arguments.hpp"

#include <iostream>

int main(int argc, char** argv) {
    const feltwise::Arguments args(argc, argv);
    if (args.empty()) {
        std::cout << "Usage: table_regions <image_path> [output_path]\n"
                  << "Draws region overlays on the image for visual calibration.\n";
        return 1;
    }
    return feltwise::run_reporting_failure(
        [&] {
            feltwise::readers::calibrate(args[0], args.at_or(1));
            return 0;
        },
        std::cerr);
}
