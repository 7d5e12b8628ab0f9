#pragma once
// Table detection: finds the poker client's windows in a screenshot by their felt.
//
// The felt mask (the union of the felt colour ranges) is closed and then opened with a 15 x 15
// square; each outer contour of the result is a felt blob. Margins around a blob give its window
// (0.15 of the felt height above, 0.10 below, 0.05 of the felt width on each side), because the
// table regions are fractions of the whole window.
//
// A blob is a table when its crop is at least 200 x 150 pixels and either its area is at least
// 0.1 of the image, or it is at least 0.02 of the image and shaped like a table (its outline
// encloses 0.75 of its bounding box, felt covers 0.6 of the box, which is 1 to 3 times as wide as
// high). The latter lets a window of 5 % of
// the screen be found; the shape test keeps stray felt-coloured patches of a desktop out. When
// felt covers more than 0.4 of the image and the largest table's crop takes nearly the whole
// image (at least 0.98 of each side), the image is the window itself and is used whole. Tables
// come largest felt first; equal areas go to the larger x, y, width and height.
//
// Speed: the blobs are looked for on a copy reduced by 4, and the felt of each one found is then
// worked out again at full resolution in a box around it that reaches far enough (no felt within
// reach of the box's inner edges) for the result to equal that of the whole full-size image. The
// full-resolution way is kept (find_tables_full) for the checks that both agree.

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace feltwise::readers {

inline constexpr double TABLE_SHAPED_MIN_AREA = 0.02; // of the image, for table-shaped felt
inline constexpr double TABLE_MIN_FILL = 0.75;        // blob area over its bounding box
inline constexpr double TABLE_MIN_FELT = 0.6;         // felt pixels over the bounding box
inline constexpr double TABLE_MIN_ASPECT = 1.0;       // bounding box width over height
inline constexpr double TABLE_MAX_ASPECT = 3.0;
inline constexpr double WHOLE_IMAGE_SIDE = 0.98; // crop sides at least this share: window-only
inline constexpr int FINDER_REDUCTION = 4;       // the reduced copy's scale

// One table found: its window (the crop), its felt's bounding box and contour area.
struct FoundTable {
    cv::Rect window;
    cv::Rect felt;
    double felt_area = 0.0;

    bool operator==(const FoundTable& other) const {
        return window == other.window && felt == other.felt && felt_area == other.felt_area;
    }
};

// Every table of a BGR screenshot, largest felt first. Empty when the image is to be used whole
// (it shows one window only, or no felt makes a table).
std::vector<FoundTable> find_tables(const cv::Mat& bgr);

// The same found on the full-resolution image alone (slower; the reference of find_tables).
std::vector<FoundTable> find_tables_full(const cv::Mat& bgr);

// The window rectangle of a felt bounding box inside an image of `image` size: the margins,
// truncated toward zero, clipped to the image.
cv::Rect window_around_felt(const cv::Rect& felt, cv::Size image);

} // namespace feltwise::readers
