#pragma once
// Card images as the recognizer's parts see them: crops that share their image's pixels, the
// gray version every template score and OCR pass works on, and the size rule that tells a hole
// card from a board card.

#include <opencv2/core.hpp>

namespace feltwise::readers {

// A card image under this many rows is a hole card: its rank and suit are read by the hero
// rules (hero rank templates, two suit offsets), taller ones by the board rules, whatever region
// the card came from.
inline constexpr int HERO_CARD_MAX_ROWS = 100;

inline bool is_hero_size(const cv::Mat& card) {
    return card.rows < HERO_CARD_MAX_ROWS;
}

// Product of a pixel size and a fraction, truncated toward zero (how every fraction of a card or
// region becomes a pixel bound).
inline int fraction_of(int size, double fraction) {
    return static_cast<int>(fraction * size);
}

// Rows r0 .. r1 - 1 and columns c0 .. c1 - 1 of `image` as a view, every bound first clamped to
// the image; empty when an end does not exceed its start.
cv::Mat crop_view(const cv::Mat& image, int r0, int r1, int c0, int c1);

// Gray version of a card or region: BGR converted, gray shared as it is.
cv::Mat to_gray(const cv::Mat& image);

} // namespace feltwise::readers
