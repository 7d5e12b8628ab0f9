/*
 * Cuts card images out of a table region by thresholding light pixels, cleaning the mask and
 * taking the outer contours. The hero path keeps the largest blob and splits it where
 * plan_hero_split finds the smallest smoothed count of light pixels in the upper rows.
 * smooth_counts computes those smoothed sums. The board path keeps each contour whose area share
 * and aspect fit a card, and every result is a view into the region, ordered left to right.
 */
#include "Image2-Json/card_segmentation.hpp"

#include "Image2-Json/card_image.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace feltwise::readers {

namespace {

// The seam is looked for in the blob's upper rows, between margins at both sides, and each piece
// loses a few columns beside it; a piece narrower than a quarter of the blob means the seam was
// not found (see plan_hero_split).
constexpr double SEAM_SCAN_ROWS = 0.4;
constexpr double SEAM_SCAN_MARGIN = 0.2;
constexpr double SEAM_TRIM = 0.02;
// For a blob 200 wide, the margin is 40, the trim is 4 and each piece must be at least 50 columns
// wide.
constexpr double MIN_PIECE_WIDTH = 0.25;

} // namespace

// Each window is summed in constant time from prefix sums rather than by re-adding kernel entries.
std::vector<long> smooth_counts(const std::vector<int>& counts, int kernel) {
    const int m = static_cast<int>(counts.size());
    const int n = kernel;
    // prefix[i] = counts[0] + ... + counts[i - 1]
    std::vector<long> prefix(static_cast<std::size_t>(m) + 1, 0);
    for (int i = 0; i < m; ++i) {
        prefix[static_cast<std::size_t>(i) + 1] =
            prefix[static_cast<std::size_t>(i)] + counts[static_cast<std::size_t>(i)];
    }
    // For example, M = 6 and N = 5 give 6 entries starting at full-convolution entry 2, so entry j
    // sums counts max(0, j - 2) through min(j + 2, 5): j = 0 covers 0..2 and j = 3 covers 1..5.
    const int length = std::max(m, n);
    const int start = (std::min(m, n) - 1) / 2;
    std::vector<long> sums;
    sums.reserve(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j) {
        const int t = start + j; // entry of the full convolution
        const int lo = std::max(0, t - n + 1);
        // Windows that overhang either end sum only the counts they cover; with no counts at all,
        // every entry is 0.
        const int hi = std::min(t, m - 1);
        sums.push_back(hi >= lo ? prefix[static_cast<std::size_t>(hi) + 1] -
                                      prefix[static_cast<std::size_t>(lo)]
                                : 0);
    }
    return sums;
}

HeroSplitPlan plan_hero_split(const cv::Mat& mask, const cv::Rect& box) {
    const int x = box.x;
    const int y = box.y;
    const int w = box.width;
    const int h = box.height;
    HeroSplitPlan plan;
    // At least one row is scanned, even for a very short blob.
    const int scan_h = std::max(1, fraction_of(h, SEAM_SCAN_ROWS));
    plan.margin = fraction_of(w, SEAM_SCAN_MARGIN);
    plan.scanned = w - 2 * plan.margin;
    const cv::Mat scan = crop_view(mask, y, y + scan_h, x, x + w);
    std::vector<int> counts;
    counts.reserve(static_cast<std::size_t>(std::max(0, plan.scanned)));
    for (int j = 0; j < plan.scanned; ++j) {
        const int column = plan.margin + j;
        // A column outside the clamped scan view counts as having no light pixels.
        counts.push_back(column < scan.cols ? cv::countNonZero(scan.col(column)) : 0);
    }
    // For example, w = 200 gives 16, raised to the odd 17; any blob under 60 columns wide uses 5.
    plan.kernel = std::max(5, w / 12);
    if (plan.kernel % 2 == 0) {
        plan.kernel += 1;
    }
    const std::vector<long> sums = smooth_counts(counts, plan.kernel);
    // sums has at least kernel entries, so a minimum always exists; on ties, the leftmost one
    // wins.
    plan.seam = static_cast<int>(std::min_element(sums.begin(), sums.end()) - sums.begin());
    plan.split = plan.margin + plan.seam;
    plan.trim = std::max(2, fraction_of(w, SEAM_TRIM));
    plan.min_width = fraction_of(w, MIN_PIECE_WIDTH);
    // Piece widths as the crops will have them (clamped to the box).
    const auto width_of = [w](int c0, int c1) {
        c0 = std::clamp(c0, 0, w);
        c1 = std::clamp(c1, 0, w);
        return std::max(0, c1 - c0);
    };
    plan.left = cv::Range(0, plan.split - plan.trim);
    plan.right = cv::Range(plan.split + plan.trim, w);
    if (width_of(plan.left.start, plan.left.end) < plan.min_width ||
        width_of(plan.right.start, plan.right.end) < plan.min_width) {
        plan.halves = true;
        const int half = w / 2;
        plan.left = cv::Range(0, half);
        plan.right = cv::Range(half, w);
    }
    return plan;
}

std::vector<cv::Mat> find_card_contours(const cv::Mat& region, int expect_count) {
    if (region.empty()) {
        return {};
    }
    const cv::Mat gray = region.channels() == 1 ? region.clone() : to_gray(region);
    cv::Mat mask;
    cv::threshold(gray, mask, CARD_FACE_MIN_LEVEL, 255, cv::THRESH_BINARY);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    // Closing twice fills small dark gaps within a face, and one opening then drops specks of
    // light, so each card face comes out as one solid blob.
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 2);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element, cv::Point(-1, -1), 1);
    std::vector<std::vector<cv::Point>> contours;
    // RETR_EXTERNAL keeps outer outlines only, so holes left inside a face add no contours.
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    const double region_area = static_cast<double>(region.rows) * region.cols;

    if (expect_count == 2) {
        int best = -1;
        double best_area = 0.0;
        for (std::size_t i = 0; i < contours.size(); ++i) {
            const double area = cv::contourArea(contours[i]);
            if (area > best_area) {
                best_area = area;
                best = static_cast<int>(i);
            }
        }
        // The negated comparison also rejects a blob exactly at the threshold, matching the
        // header's "more than".
        if (best < 0 || !(best_area > HERO_BLOB_MIN_AREA_RATIO * region_area)) {
            return {};
        }
        const cv::Rect box = cv::boundingRect(contours[static_cast<std::size_t>(best)]);
        const HeroSplitPlan plan = plan_hero_split(mask, box);
        // Both pieces take the box's full height; the plan's column ranges are relative to box.x,
        // and crop_view clamps them.
        cv::Mat left = crop_view(region, box.y, box.y + box.height, box.x + plan.left.start,
                                 box.x + plan.left.end);
        cv::Mat right = crop_view(region, box.y, box.y + box.height, box.x + plan.right.start,
                                  box.x + plan.right.end);
        // A box a few pixels wide can leave a piece without columns; no card can be read then.
        if (left.empty() || right.empty()) {
            return {};
        }
        return {left, right};
    }

    struct Found {
        cv::Rect box;
    };
    std::vector<Found> found;
    for (const auto& contour : contours) {
        const double area = cv::contourArea(contour);
        // Both area bounds are inclusive: a blob exactly at either share is kept.
        if (area < MIN_CARD_AREA_RATIO * region_area || area > MAX_CARD_AREA_RATIO * region_area) {
            continue;
        }
        const cv::Rect box = cv::boundingRect(contour);
        // A contour's bounding box is at least one pixel tall, so the division is defined.
        const double aspect = static_cast<double>(box.width) / static_cast<double>(box.height);
        if (aspect < CARD_ASPECT_MIN || aspect > CARD_ASPECT_MAX) {
            continue;
        }
        found.push_back({box});
    }
    // stable_sort keeps contour order for boxes that start at the same column.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.box.x < b.box.x; });
    std::vector<cv::Mat> cards;
    cards.reserve(found.size());
    for (const auto& f : found) {
        // Each card is its blob's whole bounding box as a view into `region`, so any felt inside
        // the box comes along.
        cards.push_back(region(f.box));
    }
    return cards;
}

} // namespace feltwise::readers
