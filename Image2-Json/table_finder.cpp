#include "Image2-Json/table_finder.hpp"

#include "Image2-Json/local_analyzer.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <tuple>

namespace feltwise::readers {

namespace {

// The closing and then the opening with the square element make a pixel of the result depend
// on the mask within this many pixels (four passes of half the element each way).
constexpr int MORPHOLOGY_REACH = 4 * (FELT_KERNEL / 2);
// A box whose result is free of felt this near its inner edges gives the full image's blobs.
constexpr int CLEAR_FRAME = MORPHOLOGY_REACH + 4;
constexpr int FIRST_PAD = 2 * CLEAR_FRAME;

struct Blob {
    double area = 0.0;
    int felt_pixels = 0; // of the closed and opened mask inside the box
    cv::Rect box;
    std::vector<cv::Point> contour; // in image coordinates
};

bool blob_before(const Blob& a, const Blob& b) {
    return std::tie(a.area, a.box.x, a.box.y, a.box.width, a.box.height) >
           std::tie(b.area, b.box.x, b.box.y, b.box.width, b.box.height);
}

void close_and_open(cv::Mat& mask) {
    static const cv::Mat kernel =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(FELT_KERNEL, FELT_KERNEL));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel);
}

std::vector<Blob> outer_blobs(const cv::Mat& mask, cv::Point offset) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, offset);
    std::vector<Blob> blobs;
    blobs.reserve(contours.size());
    for (auto& contour : contours) {
        Blob b;
        b.area = cv::contourArea(contour);
        b.box = cv::boundingRect(contour);
        b.felt_pixels = cv::countNonZero(mask(b.box - offset));
        b.contour = std::move(contour);
        blobs.push_back(std::move(b));
    }
    return blobs;
}

bool table_shaped(const Blob& b, double image_area) {
    if (b.area < TABLE_SHAPED_MIN_AREA * image_area || b.box.height <= 0) {
        return false;
    }
    const double box_area = static_cast<double>(b.box.width) * b.box.height;
    const double aspect = static_cast<double>(b.box.width) / b.box.height;
    return b.area >= TABLE_MIN_FILL * box_area && b.felt_pixels >= TABLE_MIN_FELT * box_area &&
           aspect >= TABLE_MIN_ASPECT && aspect <= TABLE_MAX_ASPECT;
}

// The tables among the blobs of the whole image; `share` is the felt share of the raw mask
// (asked for only when the largest table's crop is nearly the whole image).
template <typename Share>
std::vector<FoundTable> tables_of(std::vector<Blob> blobs, cv::Size size, Share share) {
    std::sort(blobs.begin(), blobs.end(), blob_before);
    const double image_area = static_cast<double>(size.width) * size.height;
    std::vector<FoundTable> tables;
    for (const Blob& b : blobs) {
        const cv::Rect window = window_around_felt(b.box, size);
        if (window.width < MIN_CROP_WIDTH || window.height < MIN_CROP_HEIGHT) {
            continue;
        }
        if (b.area >= MIN_FELT_AREA * image_area || table_shaped(b, image_area)) {
            tables.push_back({window, b.box, b.area});
        }
    }
    if (!tables.empty() && tables[0].window.width >= WHOLE_IMAGE_SIDE * size.width &&
        tables[0].window.height >= WHOLE_IMAGE_SIDE * size.height &&
        share() > WINDOW_ONLY_FELT_SHARE) {
        return {}; // the image is the window
    }
    return tables;
}

double felt_share_of(const cv::Mat& bgr) {
    return static_cast<double>(cv::countNonZero(felt_mask(bgr))) /
           (static_cast<double>(bgr.rows) * bgr.cols);
}

// The blobs that lie inside the box `roi` exactly as the whole image's mask gives them, or no
// value when felt comes too near one of the box's inner edges (an edge that is not the image's).
// `felt_pixels` receives the box's count of felt pixels before the closing.
std::optional<std::vector<Blob>> exact_blobs_in(const cv::Mat& bgr, const cv::Rect& roi,
                                                int& felt_pixels) {
    cv::Mat mask = felt_mask(bgr(roi));
    felt_pixels = cv::countNonZero(mask);
    close_and_open(mask);
    const cv::Rect inner(0, 0, roi.width, roi.height);
    const auto felt_in = [&](cv::Rect band) {
        band &= inner;
        return band.area() > 0 && cv::countNonZero(mask(band)) > 0;
    };
    if ((roi.x > 0 && felt_in({0, 0, CLEAR_FRAME, roi.height})) ||
        (roi.y > 0 && felt_in({0, 0, roi.width, CLEAR_FRAME})) ||
        (roi.x + roi.width < bgr.cols &&
         felt_in({roi.width - CLEAR_FRAME, 0, CLEAR_FRAME, roi.height})) ||
        (roi.y + roi.height < bgr.rows &&
         felt_in({0, roi.height - CLEAR_FRAME, roi.width, CLEAR_FRAME}))) {
        return std::nullopt;
    }
    return outer_blobs(mask, roi.tl());
}

} // namespace

cv::Mat felt_mask(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8UC1);
    cv::Mat range;
    for (const HsvRange& r : FELT_RANGES) {
        cv::inRange(hsv, cv::Scalar(r.hue_low, r.sat_low, r.val_low),
                    cv::Scalar(r.hue_high, r.sat_high, r.val_high), range);
        cv::bitwise_or(mask, range, mask);
    }
    return mask;
}

cv::Rect window_around_felt(const cv::Rect& felt, cv::Size image) {
    const int top = static_cast<int>(TOP_MARGIN * felt.height);
    const int bottom = static_cast<int>(BOTTOM_MARGIN * felt.height);
    const int side = static_cast<int>(SIDE_MARGIN * felt.width);
    const int x1 = std::max(0, felt.x - side);
    const int y1 = std::max(0, felt.y - top);
    const int x2 = std::min(image.width, felt.x + felt.width + side);
    const int y2 = std::min(image.height, felt.y + felt.height + bottom);
    return {x1, y1, x2 - x1, y2 - y1};
}

std::vector<FoundTable> find_tables_full(const cv::Mat& bgr) {
    if (bgr.empty()) {
        return {};
    }
    cv::Mat mask = felt_mask(bgr);
    const double share =
        static_cast<double>(cv::countNonZero(mask)) / (static_cast<double>(bgr.rows) * bgr.cols);
    close_and_open(mask);
    return tables_of(outer_blobs(mask, {0, 0}), bgr.size(), [share] { return share; });
}

std::vector<FoundTable> find_tables(const cv::Mat& bgr) {
    const int f = FINDER_REDUCTION;
    if (bgr.cols < 64 * f || bgr.rows < 64 * f) {
        return find_tables_full(bgr);
    }
    const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
    const double image_area = static_cast<double>(bgr.cols) * bgr.rows;

    // Where felt is, on the reduced copy; generous, since each place is settled at full size.
    cv::Mat small;
    cv::resize(bgr, small, cv::Size(bgr.cols / f, bgr.rows / f), 0, 0, cv::INTER_AREA);
    cv::Mat small_mask = felt_mask(small);
    static const cv::Mat small_kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::morphologyEx(small_mask, small_mask, cv::MORPH_CLOSE, small_kernel);
    cv::morphologyEx(small_mask, small_mask, cv::MORPH_OPEN, small_kernel);
    std::vector<Blob> rough = outer_blobs(small_mask, {0, 0});
    std::sort(rough.begin(), rough.end(), blob_before);

    std::vector<Blob> blobs;
    std::vector<cv::Rect> settled; // boxes already worked out at full size
    std::optional<double> share;   // known once a box took the whole image
    for (const Blob& r : rough) {
        if (r.area * f * f < 0.25 * TABLE_SHAPED_MIN_AREA * image_area) {
            break;
        }
        const cv::Rect place(r.box.x * f, r.box.y * f, r.box.width * f, r.box.height * f);
        const bool done = std::any_of(settled.begin(), settled.end(),
                                      [&](const cv::Rect& s) { return (s & place) == place; });
        if (done) {
            continue;
        }
        for (int pad = FIRST_PAD;; pad *= 2) {
            const cv::Rect roi = cv::Rect(place.x - pad, place.y - pad, place.width + 2 * pad,
                                          place.height + 2 * pad) &
                                 whole;
            int felt_pixels = 0;
            if (auto found = exact_blobs_in(bgr, roi, felt_pixels)) {
                if (roi == whole) {
                    share = felt_pixels / image_area;
                }
                for (auto& b : *found) {
                    const bool known = std::any_of(blobs.begin(), blobs.end(), [&](const Blob& k) {
                        return k.box == b.box && k.area == b.area;
                    });
                    if (!known) {
                        blobs.push_back(std::move(b));
                    }
                }
                settled.push_back(roi);
                break;
            }
        }
    }
    // A blob inside a hole of another is not an outer contour of the whole image.
    std::vector<Blob> outer;
    for (const Blob& b : blobs) {
        const bool enclosed = std::any_of(blobs.begin(), blobs.end(), [&](const Blob& o) {
            return &o != &b && (o.box & b.box) == b.box &&
                   cv::pointPolygonTest(o.contour, b.contour.front(), false) > 0;
        });
        if (!enclosed) {
            outer.push_back(b);
        }
    }
    return tables_of(std::move(outer), bgr.size(),
                     [&] { return share ? *share : felt_share_of(bgr); });
}

} // namespace feltwise::readers
