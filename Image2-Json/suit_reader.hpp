#pragma once
// Suit reading: the colour of a card's rank character picks red or black, and the suit symbol
// below it, scored against the two suit templates of that colour, picks the suit.

#include "Image2-Json/template_stores.hpp"

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace feltwise::readers {

struct SuitResult {
    std::string suit; // "s", "h", "d", "c", or "?" (then confidence 0.0)
    double confidence = 0.0;
};

// Pure red and pure black pixels of the rank character. The limits are strict so that felt
// colour bleeding into the crop and overlays drawn over the table fall in neither count.
inline constexpr int PURE_RED_MIN_RED = 180;  // red channel above this
inline constexpr int PURE_RED_MAX_OTHER = 80; // green and blue below this
inline constexpr int PURE_BLACK_MAX = 60;     // all three channels below this
// A card is red only when more than this many pure red pixels outnumber the black ones, so that
// a few stray pixels at the crop's edge do not make a black card red.
inline constexpr int MIN_RED_PIXELS = 3;

// The colour test on the rank character: red when red pixels outnumber black ones and exceed
// MIN_RED_PIXELS.
bool is_red(int red_pixels, int black_pixels);

// Pure red (R > 180, G < 80, B < 80) and pure black (all below 60) pixels of a BGR area.
std::pair<int, int> count_red_black(const cv::Mat& bgr_area);

// One suit-symbol offset's verdict.
struct SuitOffsetResult {
    std::string suit;
    double margin = 0.0;
    double score = 0.0;
};

// Confidence of the colour alone ("h" for red, "s" for black) when no suit template scored. With
// any rank read (above 0.705) the average still clears FALLBACK_THRESHOLD: a card whose suit
// pictures are missing is read by rank and colour rather than sent to the whole-card templates.
inline constexpr double SUIT_COLOUR_ONLY_CONFIDENCE = 0.7;

// Final suit from the recorded offsets (in offset order): the one offset, or the greater margin
// with ties to the first; colour default ("h" or "s", SUIT_COLOUR_ONLY_CONFIDENCE) when none was
// recorded. A scored suit's confidence is 0.75 + 0.15 × the best score of any offset (at least
// 0): always above the colour alone.
SuitResult choose_suit(bool red, const std::vector<SuitOffsetResult>& recorded);

// Suit of a card image against suit pictures as `load_suit_templates` gives them; the folder
// form reads `suits_dir` for this card, the last form uses the built-in store.
SuitResult detect_suit_color(const cv::Mat& card_img, const NamedTemplates& suits);
SuitResult detect_suit_color(const cv::Mat& card_img, const std::filesystem::path& suits_dir);
SuitResult detect_suit_color(const cv::Mat& card_img);

} // namespace feltwise::readers
