/*
 * Crops images by clamped bounds into views that share the source pixels, and turns 3- or
 * 4-channel colour images into gray.
 */
#include "Image2-Json/card_image.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace feltwise::readers {

cv::Mat crop_view(const cv::Mat& image, int r0, int r1, int c0, int c1) {
    // Bounds clamp to rows and cols rather than rows - 1 because end bounds are exclusive; an
    // empty result keeps the source type.
    r0 = std::clamp(r0, 0, image.rows);
    r1 = std::clamp(r1, 0, image.rows);
    c0 = std::clamp(c0, 0, image.cols);
    c1 = std::clamp(c1, 0, image.cols);
    if (r1 <= r0 || c1 <= c0) {
        return cv::Mat(0, 0, image.type());
    }
    return image(cv::Range(r0, r1), cv::Range(c0, c1));
}

cv::Mat to_gray(const cv::Mat& image) {
    if (image.channels() == 3) {
        cv::Mat gray;
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
        return gray;
    }
    if (image.channels() == 4) {
        cv::Mat gray;
        cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
        return gray;
    }
    // One-channel images, or any other channel count, are returned as they are and share the
    // caller's pixels.
    return image;
}

} // namespace feltwise::readers
