#pragma once
// Card segmentation: the card images of a table region, cut out as light blobs on the dark felt.
//
// Board cards stand apart and give one blob each, kept when their size and shape are a card's.
// The hero's two hole cards overlap and give one blob, which is split at the darkest seam of its
// upper part (or into halves when a piece would come out too narrow).

#include <opencv2/core.hpp>

#include <vector>

namespace feltwise::readers {

// Pixels above this gray level are card face. The stand-in client shades its card faces from 254
// down to 234; the felt stays far below, and small light marks such as label text are left out
// by the area bounds below.
inline constexpr int CARD_FACE_MIN_LEVEL = 180;

// A board blob is a card when its area is within these shares of the region's and its width ÷
// height within the aspect bounds (all inclusive); an upright card is about 0.72 wide for 1 tall.
inline constexpr double MIN_CARD_AREA_RATIO = 0.005;
inline constexpr double MAX_CARD_AREA_RATIO = 0.25;
inline constexpr double CARD_ASPECT_MIN = 0.45;
inline constexpr double CARD_ASPECT_MAX = 0.9;

// The hole cards' blob must cover more than this share of the hero region; a smaller light blob
// is no pair of cards, and the region then yields none (never one card).
inline constexpr double HERO_BLOB_MIN_AREA_RATIO = 0.05;

// How the hero blob with bounding box (x, y, w, h) is cut: pieces are columns
// x + left.start .. x + left.end and x + right.start .. x + right.end (relative ranges below).
struct HeroSplitPlan {
    int margin = 0;       // columns skipped at each side of the scan
    int scanned = 0;      // M, number of scanned columns
    int kernel = 0;       // N, width of the moving average (odd)
    int seam = 0;         // index of the first smallest smoothed entry
    int split = 0;        // margin + seam
    int trim = 0;         // columns dropped on each side of the seam
    int min_width = 0;    // narrowest acceptable piece
    bool halves = false;  // pieces too narrow: box cut in halves instead
    cv::Range left{0, 0}; // relative to x, before clamping to the box
    cv::Range right{0, 0};
};

// Window sums of the "same"-length convolution of `counts` with `kernel` equal weights (the
// smoothed values times the kernel size): max(M, N) entries of the full convolution from entry
// (min(M, N) - 1) div 2.
std::vector<long> smooth_counts(const std::vector<int>& counts, int kernel);

// Plans the hero split of the blob `box` on the cleaned two-level `mask`.
HeroSplitPlan plan_hero_split(const cv::Mat& mask, const cv::Rect& box);

// Card images of a region, left to right, as crops of `region`. expect_count 2 selects the hero
// split (exactly two images or none); any other value the board search.
std::vector<cv::Mat> find_card_contours(const cv::Mat& region, int expect_count = 0);

} // namespace feltwise::readers
