/*
 * Turns the fractional REGIONS table into pixel bounds and image crops, and draws every region on
 * a copy of a screenshot for calibration. region_spec finds a row by name, region_bounds scales
 * its fractions by truncation, and get_region_pixels returns a view that shares the image's
 * pixels. calibrate uses the same region_bounds, so the overlay marks the areas the readers cut.
 */
#include "Image2-Json/table_regions.hpp"

#include "Image2-Json/image_prep.hpp"
#include "platform/errors.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <iostream>

namespace feltwise::readers {

namespace {

// Builds the list quoted in the unknown-region error, names in table order, each in single quotes
// and separated by ", ".
std::string available_names() {
    std::string names = "[";
    for (std::size_t i = 0; i < REGIONS.size(); ++i) {
        if (i > 0) {
            names += ", ";
        }
        names += "'" + std::string(REGIONS[i].name) + "'";
    }
    return names + "]";
}

// Product of a pixel size and a fraction, truncated toward zero (never rounded).
int scaled(int size, double fraction) {
    // For example, 1920 x 0.42 is 806.4, which gives 806.
    return static_cast<int>(static_cast<double>(size) * fraction);
}

} // namespace

// A linear search in table order; the first row with an equal name is returned.
const RegionSpec& region_spec(std::string_view region_name) {
    for (const auto& spec : REGIONS) {
        if (spec.name == region_name) {
            return spec;
        }
    }
    throw InputError("Unknown region: '" + std::string(region_name) +
                     "'. Available: " + available_names());
}

RegionBounds region_bounds(const RegionSpec& spec, int width, int height) {
    return {scaled(width, spec.x1), scaled(height, spec.y1), scaled(width, spec.x2),
            scaled(height, spec.y2)};
}

cv::Mat get_region_pixels(const cv::Mat& image, std::string_view region_name) {
    const RegionSpec& spec = region_spec(region_name);
    // An image without rows or columns gives an empty Mat of the same type before any bounds are
    // computed.
    if (image.rows <= 0 || image.cols <= 0) {
        return cv::Mat(0, 0, image.type());
    }
    const RegionBounds b = region_bounds(spec, image.cols, image.rows);
    // Catches a region that truncates to zero width or height on a tiny image. For example, on a
    // 5-pixel-wide image hero_cards gets 5 x 0.42 = 2.1 and 5 x 0.57 = 2.85, both 2, so right
    // equals left.
    if (b.right <= b.left || b.bottom <= b.top) {
        return cv::Mat(0, 0, image.type());
    }
    // cv::Range is half-open. No pixels are copied, so writing into the result changes the source
    // image.
    return image(cv::Range(b.top, b.bottom), cv::Range(b.left, b.right));
}

std::string default_calibration_path(const std::string& image_path) {
    const std::filesystem::path path(image_path);
    const std::filesystem::path name = path.filename();
    std::string stem = name.stem().string();
    std::string extension = name.extension().string();
    // With no extension, the whole file name serves as the stem and ".png" is added, since imwrite
    // chooses the format from the extension.
    if (extension.empty()) {
        stem = name.string();
        extension = ".png";
    }
    // Only the file name is split into stem and extension, so dots in parent folders are left
    // untouched.
    return (path.parent_path() / (stem + "_calibrated" + extension)).string();
}

std::string calibrate(const std::string& image_path, const std::string& output_path) {
    const cv::Mat image = read_bgr_image(image_path);
    // An empty result from read_bgr_image is taken to mean the file could not be read.
    if (image.empty()) {
        throw NotFoundError("Cannot read image: " + image_path);
    }
    cv::Mat overlay = image.clone();
    for (const auto& spec : REGIONS) {
        const cv::Scalar colour(spec.colour.blue, spec.colour.green, spec.colour.red);
        const RegionBounds b = region_bounds(spec, image.cols, image.rows);
        cv::rectangle(overlay, cv::Point(b.left, b.top), cv::Point(b.right, b.bottom), colour, 2);
        cv::putText(overlay, std::string(spec.name), cv::Point(b.left + 4, b.top + 18),
                    cv::FONT_HERSHEY_SIMPLEX, 0.5, colour, 1);
    }
    const std::string out =
        output_path.empty() ? default_calibration_path(image_path) : output_path;
    bool written = false;
    // imwrite can throw, for example for an extension it has no encoder for, as well as return
    // false; both end in the same RuntimeError.
    try {
        written = cv::imwrite(out, overlay);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) {
        throw RuntimeError("Cannot write image: " + out);
    }
    std::cout << "Calibration image saved to: " << out << std::endl;
    return out;
}

} // namespace feltwise::readers
