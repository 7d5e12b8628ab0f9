#pragma once
// Named places on a poker-table screenshot, as fractions of the image.
//
// REGIONS was measured on the calibrated client's whole window, so one table serves every
// window size as long as the screenshot shows that whole window. Every reader cuts its regions
// through get_region_pixels; nobody computes bounds from REGIONS on their own.
//
// Fractions become pixel bounds by multiplying in double precision and truncating toward zero
// (100 x 0.57 is 56.99999999999999 and gives 56); ranges are half-open, so a region covers
// rows top .. bottom - 1 and columns left .. right - 1.

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <string_view>

namespace feltwise::readers {

// Overlay colour of a region, in OpenCV's channel order.
struct BgrColour {
    int blue;
    int green;
    int red;
};

struct RegionSpec {
    std::string_view name;
    double x1; // fractions of the width
    double y1; // fractions of the height
    double x2;
    double y2;
    BgrColour colour;
};

// The region table in its fixed order: error messages list names in this order and the
// calibration overlay draws in this order.
inline constexpr std::array<RegionSpec, 6> REGIONS{{
    {"hero_cards", 0.42, 0.66, 0.57, 0.82, {0, 255, 0}},
    {"board_cards", 0.28, 0.30, 0.72, 0.55, {255, 0, 0}},
    {"pot_text", 0.35, 0.25, 0.65, 0.36, {0, 165, 255}},
    {"hero_stack", 0.38, 0.82, 0.62, 0.92, {0, 255, 255}},
    {"hand_id", 0.00, 0.04, 0.15, 0.10, {255, 0, 255}},
    {"best_hand", 0.65, 0.88, 1.00, 0.95, {255, 255, 0}},
}};

// Pixel bounds of a region: columns left .. right - 1, rows top .. bottom - 1.
struct RegionBounds {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The region's row of REGIONS; throws InputError "Unknown region: '{name}'. Available: [...]"
// for a name that is not in the table.
const RegionSpec& region_spec(std::string_view region_name);

// Bounds of `spec` on an image of `width` columns and `height` rows.
RegionBounds region_bounds(const RegionSpec& spec, int width, int height);

// The named region of `image` as a view sharing its pixels, with the image's channels; empty
// (0 rows or 0 columns) when a bound pair coincides. Throws as region_spec does.
cv::Mat get_region_pixels(const cv::Mat& image, std::string_view region_name);

// Output name used when calibrate gets none: "_calibrated" goes before the file name's
// extension ("shots/table.png" gives "shots/table_calibrated.png"); a file name without an
// extension gets "_calibrated.png" appended. Dots in folder names are left alone.
std::string default_calibration_path(const std::string& image_path);

// Draws every region of REGIONS on a copy of the image file, writes it to `output_path` (or the
// default name when empty) and prints "Calibration image saved to: {out}" on standard output.
// Returns the path written. Throws NotFoundError "Cannot read image: {image_path}" for an
// unreadable image and RuntimeError "Cannot write image: {out}" when the overlay cannot be
// written.
std::string calibrate(const std::string& image_path, const std::string& output_path = {});

} // namespace feltwise::readers
