#pragma once
// The local reader's way of finding cards, restated for the tools: the template generator cuts
// its pictures with it, so that a template shows exactly what the reader will cut from a
// screenshot, and the renderer's checks measure with it. Rules: region bounds are fractions of
// the image truncated toward zero; light means gray above 180; the mask is closed (3x3, twice)
// and opened (3x3, once); board cards are the outer contours with area 0.5 % to 25 % of the
// region and width/height 0.45 to 0.9; the hero's blob is split at the darkest column of its
// upper 40 %, or in halves when a piece would be narrower than a quarter of the blob.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace feltwise::tools {

// Pixel bounds of a named region of the reader ("hero_cards", "board_cards", "pot_text",
// "hero_stack", "hand_id", "best_hand") in an image of the given size.
cv::Rect region_rect(const std::string& name, cv::Size size);

// A rectangle of fractions (x1, y1, x2, y2) of an image size, truncated toward zero.
cv::Rect fraction_rect(cv::Size size, double x1, double y1, double x2, double y2);

// The enlargement of the local analyzer: 3 below 800 pixels of width, 2 below 1200, else 1.
int enlargement_factor(int width);
cv::Mat enlarge(const cv::Mat& image); // bicubic, by enlargement_factor(width)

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
