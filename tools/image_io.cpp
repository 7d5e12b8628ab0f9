/*
 * Bridges Qt paintings and OpenCV. `to_bgr` copies a QImage into a BGR matrix, `write_image`
 * encodes that matrix in memory and then writes the bytes, and `felt_mask` and `felt_share` test
 * such a matrix against fixed HSV ranges.
 */
#include "tools/image_io.hpp"

#include "platform/errors.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <vector>

namespace feltwise::tools {

cv::Mat to_bgr(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_RGB32);
    // Format_RGB32 is 0xffRRGGBB per pixel: B, G, R, A in memory on little-endian machines.
    const cv::Mat view(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.bits()),
                       static_cast<size_t>(argb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

void write_image(const cv::Mat& bgr, const std::string& path, int jpeg_quality) {
    // Encoded by the option, not by the file name's extension.
    std::vector<uchar> bytes;
    bool ok = false;
    try {
        // PNG level 9 is the strongest zlib compression OpenCV offers. An encoder exception counts
        // as failure just like a false return.
        ok = jpeg_quality > 0
                 ? cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality})
                 : cv::imencode(".png", bgr, bytes, {cv::IMWRITE_PNG_COMPRESSION, 9});
    } catch (const cv::Exception&) {
        ok = false;
    }
    std::ofstream out(path, std::ios::binary);
    if (ok && out) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // This one check covers an encoding failure, a file that cannot be opened and a failed write,
    // all reported as the same RuntimeError.
    if (!ok || !out) {
        throw RuntimeError("Cannot write image: " + path);
    }
}

std::string truth_path(const std::string& image_path) {
    std::filesystem::path p(image_path);
    p.replace_extension(".json");
    return p.string();
}

cv::Mat felt_mask(const cv::Mat& bgr) {
    static const int RANGES[6][6] = {{5, 40, 30, 25, 220, 200},   {0, 30, 20, 15, 200, 180},
                                     {25, 30, 20, 85, 255, 180},  {20, 20, 10, 90, 255, 120},
                                     {85, 30, 20, 130, 255, 180}, {160, 30, 20, 180, 255, 180}};
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat mask = cv::Mat::zeros(bgr.size(), CV_8U);
    for (const auto& r : RANGES) {
        cv::Mat part;
        // Each row holds the lower H, S, V bounds and then the upper ones, with hue on OpenCV's 0
        // to 179 scale. `inRange` is inclusive, and each range's 255 pixels are OR-ed into the
        // mask.
        cv::inRange(hsv, cv::Scalar(r[0], r[1], r[2]), cv::Scalar(r[3], r[4], r[5]), part);
        cv::bitwise_or(mask, part, mask);
    }
    return mask;
}

double felt_share(const cv::Mat& bgr) {
    const cv::Mat mask = felt_mask(bgr);
    // The fraction of mask pixels that are non-zero, from 0 to 1; for example 0.42 means 42 % of
    // the image matched a range.
    return static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(mask.total());
}

} // namespace feltwise::tools
