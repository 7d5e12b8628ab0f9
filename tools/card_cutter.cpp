/*
 * Turns the reader's named regions into pixel rectangles and finds cards in them as boxes. A
 * region is cut out with region_rect and made into a light mask, which is then split into board
 * cards or into the hero's two cards; card_crop gives rank and suit crops as fractions of one
 * card. Every function here is stateless, and each card search rebuilds the mask from the region
 * it is given.
 */
#include "tools/card_cutter.hpp"

#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/table_regions.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace feltwise::tools {

cv::Rect region_rect(const std::string& name, cv::Size size) {
    const readers::RegionBounds b =
        readers::region_bounds(readers::region_spec(name), size.width, size.height);
    // A region whose right or bottom edge lies before its left or top gives an empty rectangle,
    // not a negative size.
    return {b.left, b.top, std::max(0, b.right - b.left), std::max(0, b.bottom - b.top)};
}

cv::Mat enlarge(const cv::Mat& image) {
    return readers::enlarge_table(image);
}

cv::Mat light_mask(const cv::Mat& region) {
    cv::Mat gray;
    if (region.channels() == 3) {
        cv::cvtColor(region, gray, cv::COLOR_BGR2GRAY);
    } else {
        gray = region.clone();
    }
    cv::Mat mask;
    cv::threshold(gray, mask, 180, 255, cv::THRESH_BINARY);
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, k, cv::Point(-1, -1), 2);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, k, cv::Point(-1, -1), 1);
    return mask;
}

namespace {

std::vector<std::vector<cv::Point>> outer_contours(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    // findContours gets a copy, so the mask passed in stays as it was.
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

} // namespace

std::vector<cv::Rect> board_card_boxes(const cv::Mat& region) {
    const cv::Mat mask = light_mask(region);
    const double area = static_cast<double>(region.rows) * region.cols;
    std::vector<cv::Rect> boxes;
    for (const auto& c : outer_contours(mask)) {
        const double a = cv::contourArea(c);
        const cv::Rect b = cv::boundingRect(c);
        const double aspect = static_cast<double>(b.width) / b.height;
        // A 400x200 region (80000 pixels) keeps contours of 400 to 20000 pixels; a 40x60 box has
        // aspect 0.67 and passes.
        if (a >= 0.005 * area && a <= 0.25 * area && aspect >= 0.45 && aspect <= 0.9) {
            boxes.push_back(b);
        }
    }
    // Stable, so boxes with equal x keep their contour order.
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const cv::Rect& l, const cv::Rect& r) { return l.x < r.x; });
    return boxes;
}

HeroSplit hero_card_boxes(const cv::Mat& region) {
    HeroSplit out;
    const cv::Mat mask = light_mask(region);
    const double area = static_cast<double>(region.rows) * region.cols;
    double best = 0;
    for (const auto& c : outer_contours(mask)) {
        const double a = cv::contourArea(c);
        if (a > best) {
            best = a;
            out.blob = cv::boundingRect(c);
        }
    }
    // When the largest blob is at most 5 % of the region, no cards are returned, though blob is
    // still set if any contour was found.
    if (best <= 0.05 * area) {
        return out;
    }
    const cv::Rect b = out.blob;
    const int scan_h = std::max(1, static_cast<int>(0.4 * b.height));
    const int margin = static_cast<int>(0.2 * b.width);
    const int m = b.width - 2 * margin;
    // A blob 120 wide gives margin 24 and m = 72 inner columns, each counting the light pixels in
    // the top 40 % of the blob.
    std::vector<double> counts(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        counts[static_cast<size_t>(i)] =
            cv::countNonZero(mask(cv::Rect(b.x + margin + i, b.y, 1, scan_h)));
    }
    // The window width is odd and at least 5: width 120 gives 10, raised to 11.
    int n = std::max(5, b.width / 12);
    if (n % 2 == 0) {
        ++n;
    }
    // "Same"-length moving sum (division by n does not change where the minimum is).
    const int len = std::max(m, n);
    const int start = (std::min(m, n) - 1) / 2;
    int seam = 0;
    double low = 0;
    for (int k = 0; k < len; ++k) {
        const int t = start + k;
        double sum = 0;
        // A window of n columns ending at t, where columns outside 0..m-1 count as zero, so the
        // first windows are partial: with m = 72 and n = 11, start is 5 and k = 0 sums columns
        // 0..5.
        for (int i = t - n + 1; i <= t; ++i) {
            if (i >= 0 && i < m) {
                sum += counts[static_cast<size_t>(i)];
            }
        }
        // The strict less-than keeps the first, leftmost minimum.
        if (k == 0 || sum < low) {
            low = sum;
            seam = k;
        }
    }
    // seam counts from the first inner column, so adding margin makes it relative to the blob.
    const int split = margin + seam;
    const int trim = std::max(2, static_cast<int>(0.02 * b.width));
    // trim pixels (at least 2; 2 for width 120) are dropped on each side of the split.
    cv::Rect left(b.x, b.y, split - trim, b.height);
    cv::Rect right(b.x + split + trim, b.y, b.width - split - trim, b.height);
    const int min_w = static_cast<int>(0.25 * b.width);
    if (left.width < min_w || right.width < min_w) {
        const int half = b.width / 2;
        left = cv::Rect(b.x, b.y, half, b.height);
        right = cv::Rect(b.x + half, b.y, b.width - half, b.height);
        out.halves = true;
    }
    // Recorded even when the halves fallback replaced the split.
    out.seam = split;
    out.cards = {left, right};
    return out;
}

cv::Rect card_crop(cv::Size card, double r0, double r1, double c0, double c1) {
    auto clamp = [](int v, int hi) { return std::clamp(v, 0, hi); };
    // Fractions are truncated and clamped to the card: height 60 with r0 0.25 and r1 0.5 gives
    // rows 15 to 30, 15 high.
    const int top = clamp(static_cast<int>(r0 * card.height), card.height);
    const int bottom = clamp(static_cast<int>(r1 * card.height), card.height);
    const int left = clamp(static_cast<int>(c0 * card.width), card.width);
    const int right = clamp(static_cast<int>(c1 * card.width), card.width);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

} // namespace feltwise::tools
