#pragma once
// The local reader's way of finding cards, for the tools: the template generator cuts its
// pictures with it, so that a template shows exactly what the reader will cut from a screenshot.
// Region bounds and the enlargement are the reader's own (table_regions, local_analyzer). The
// card finding is restated here as boxes, which the reader does not give out: light means gray
// above 180; the mask is closed (3x3, twice) and opened (3x3, once); board cards are the outer
// contours with area 0.5 % to 25 % of the region and width/height 0.45 to 0.9; the hero's blob
// is split at the darkest column of its upper 40 %, or in halves when a piece would be narrower
// than a quarter of the blob. The tools' tests check on rendered tables that these boxes cut
// exactly the pieces the reader cuts.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace feltwise::tools {

// Pixel bounds of a named region of the reader (REGIONS) in an image of the given size.
cv::Rect region_rect(const std::string& name, cv::Size size);

// The local analyzer's enlargement of a table image (enlarge_table).
cv::Mat enlarge(const cv::Mat& image);

// The light mask of a region after the reader's threshold and clean-up.
cv::Mat light_mask(const cv::Mat& region);

// Board cards of a region, left to right, as boxes in region coordinates.
std::vector<cv::Rect> board_card_boxes(const cv::Mat& region);

struct HeroSplit {
    cv::Rect blob;               // the largest light blob
    std::vector<cv::Rect> cards; // two pieces, or none
    bool halves = false;         // the halves fallback was taken
    int seam = 0;                // split column, relative to the blob
};
HeroSplit hero_card_boxes(const cv::Mat& region);

// A crop of rows r0..r1 and columns c0..c1 given as fractions of a card image's height and
// width, truncated (the rank and suit crops of the reader).
cv::Rect card_crop(cv::Size card, double r0, double r1, double c0, double c1);

} // namespace feltwise::tools
