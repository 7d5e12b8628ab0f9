#include "Image2-Json/image_prep.hpp"

#include "platform/base64.hpp"
#include "platform/errors.hpp"

#include <gif_lib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace feltwise::readers {

namespace {

std::string read_file(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        throw RuntimeError("Cannot read image file " + path + ": " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[1 << 16];
    size_t got = 0;
    errno = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, got);
    }
    if (std::ferror(file.get())) {
        throw RuntimeError("Cannot read image file " + path + ": " +
                           (errno != 0 ? std::strerror(errno) : "read error"));
    }
    return bytes;
}

bool starts_with(const std::string& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::string_view(bytes).substr(0, prefix.size()) == prefix;
}

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// A PNG whose header chunk says colour type 3 (indexed colour).
bool is_palette_png(const std::string& bytes) {
    return starts_with(bytes, PNG_SIGNATURE) && bytes.size() > 25 &&
           bytes.compare(12, 4, "IHDR") == 0 && bytes[25] == 3;
}

// --- GIF through giflib -------------------------------------------------------------------

struct GifSource {
    const std::string* bytes;
    size_t pos;
};

int read_gif_bytes(GifFileType* gif, GifByteType* buffer, int wanted) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const size_t left = source->bytes->size() - source->pos;
    const size_t count = std::min(left, static_cast<size_t>(std::max(wanted, 0)));
    std::memcpy(buffer, source->bytes->data() + source->pos, count);
    source->pos += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error " + std::to_string(code);
}

cv::Mat decode_gif(const std::string& bytes, const std::string& path) {
    GifSource source{&bytes, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, &read_gif_bytes, &error));
    if (!gif) {
        throw RuntimeError("Cannot decode GIF image " + path + ": " + gif_error(error));
    }
    // The canvas is allocated from the header's sizes: refuse absurd ones before decoding.
    constexpr long long MAX_GIF_PIXELS = 1LL << 26; // 67 million, an 8K screen fits twice
    if (static_cast<long long>(gif->SWidth) * gif->SHeight > MAX_GIF_PIXELS) {
        throw RuntimeError("Cannot decode GIF image " + path + ": its " +
                           std::to_string(gif->SWidth) + "x" + std::to_string(gif->SHeight) +
                           " screen is too large");
    }
    if (DGifSlurp(gif.get()) != GIF_OK) {
        throw RuntimeError("Cannot decode GIF image " + path + ": " + gif_error(gif->Error));
    }
    if (gif->ImageCount < 1) {
        throw RuntimeError("Cannot decode GIF image " + path + ": it holds no frame");
    }
    const SavedImage& frame = gif->SavedImages[0];
    const GifImageDesc& desc = frame.ImageDesc;
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr) {
        throw RuntimeError("Cannot decode GIF image " + path + ": it has no colour table");
    }
    int transparent = NO_TRANSPARENT_COLOR;
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(gif.get(), 0, &control) == GIF_OK) {
        transparent = control.TransparentColor;
    }
    // The first frame on the logical screen; a screen of size zero takes the frame's size.
    const int width = gif->SWidth > 0 ? gif->SWidth : desc.Left + desc.Width;
    const int height = gif->SHeight > 0 ? gif->SHeight : desc.Top + desc.Height;
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > MAX_GIF_PIXELS) {
        throw RuntimeError("Cannot decode GIF image " + path + ": it has no pixels or too many");
    }
    cv::Mat canvas(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (int r = 0; r < desc.Height; ++r) {
        const int y = desc.Top + r;
        if (y < 0 || y >= height) {
            continue;
        }
        auto* row = canvas.ptr<cv::Vec4b>(y);
        for (int c = 0; c < desc.Width; ++c) {
            const int x = desc.Left + c;
            const int index = frame.RasterBits[static_cast<size_t>(r) * desc.Width + c];
            if (x < 0 || x >= width || index == transparent || index >= colours->ColorCount) {
                continue;
            }
            const GifColorType& colour = colours->Colors[index];
            row[x] = cv::Vec4b(colour.Blue, colour.Green, colour.Red, 255);
        }
    }
    return canvas;
}

// --- Lanczos-3 ----------------------------------------------------------------------------

constexpr double LANCZOS_LOBES = 3.0;

double lanczos(double x) {
    x = std::abs(x);
    if (x < 1e-12) {
        return 1.0;
    }
    if (x >= LANCZOS_LOBES) {
        return 0.0;
    }
    const double px = std::numbers::pi * x;
    return LANCZOS_LOBES * std::sin(px) * std::sin(px / LANCZOS_LOBES) / (px * px);
}

// Filter taps along one axis: output pixel o reads source pixels first[o] .. first[o] +
// count[o] - 1 with the weights at weights[o * stride ...], which sum to one.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    int stride = 0;
};

Taps compute_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0); // widen the kernel when shrinking
    const double support = LANCZOS_LOBES * filter_scale;
    Taps taps;
    taps.stride = static_cast<int>(std::ceil(support)) * 2 + 2;
    taps.first.resize(static_cast<size_t>(out_size));
    taps.count.resize(static_cast<size_t>(out_size));
    taps.weights.assign(static_cast<size_t>(out_size) * static_cast<size_t>(taps.stride), 0.0F);
    std::vector<double> w(static_cast<size_t>(taps.stride));
    for (int o = 0; o < out_size; ++o) {
        const double centre = (o + 0.5) * scale; // in source coordinates, pixel i spans [i, i+1)
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support + 0.5)));
        const int hi = std::min(in_size, static_cast<int>(std::floor(centre + support + 0.5)));
        double sum = 0.0;
        const int n = std::max(hi - lo, 0);
        for (int k = 0; k < n; ++k) {
            w[static_cast<size_t>(k)] = lanczos((lo + k + 0.5 - centre) / filter_scale);
            sum += w[static_cast<size_t>(k)];
        }
        taps.first[static_cast<size_t>(o)] = lo;
        taps.count[static_cast<size_t>(o)] = n;
        float* out = &taps.weights[static_cast<size_t>(o) * static_cast<size_t>(taps.stride)];
        for (int k = 0; k < n; ++k) {
            out[k] = static_cast<float>(sum != 0.0 ? w[static_cast<size_t>(k)] / sum : 0.0);
        }
    }
    return taps;
}

// One source row as float, colour premultiplied by alpha when `premultiply` (four channels).
void load_row(const cv::Mat& image, int y, cv::Mat& line, bool premultiply, float top) {
    image.row(y).convertTo(line, CV_MAKETYPE(CV_32F, image.channels()));
    if (premultiply) {
        auto* px = line.ptr<cv::Vec4f>(0);
        for (int x = 0; x < line.cols; ++x) {
            const float a = px[x][3] / top;
            px[x][0] *= a;
            px[x][1] *= a;
            px[x][2] *= a;
        }
    }
}

// Horizontal pass, row by row from the source, so that only the narrower result is held in
// floating point.
cv::Mat resample_rows(const cv::Mat& image, int out_width, bool premultiply, float top) {
    const int channels = image.channels();
    const Taps taps = compute_taps(image.cols, out_width);
    cv::Mat dst(image.rows, out_width, CV_MAKETYPE(CV_32F, channels));
    cv::Mat line(1, image.cols, CV_MAKETYPE(CV_32F, channels));
    for (int y = 0; y < image.rows; ++y) {
        load_row(image, y, line, premultiply, top);
        const float* in = line.ptr<float>(0);
        float* out = dst.ptr<float>(y);
        if (out_width == image.cols) {
            std::copy(in, in + static_cast<size_t>(out_width) * channels, out);
            continue;
        }
        for (int x = 0; x < out_width; ++x) {
            const size_t ux = static_cast<size_t>(x);
            const float* w = &taps.weights[ux * static_cast<size_t>(taps.stride)];
            const float* base = in + static_cast<size_t>(taps.first[ux]) * channels;
            for (int c = 0; c < channels; ++c) {
                float sum = 0.0F;
                for (int k = 0; k < taps.count[ux]; ++k) {
                    sum += w[k] * base[k * channels + c];
                }
                out[x * channels + c] = sum;
            }
        }
    }
    return dst;
}

// Vertical pass: each output row is a weighted sum of whole source rows.
cv::Mat resample_columns(const cv::Mat& src, int out_height, int channels) {
    const Taps taps = compute_taps(src.rows, out_height);
    cv::Mat dst(out_height, src.cols, src.type());
    const int row_length = src.cols * channels;
    for (int y = 0; y < out_height; ++y) {
        const size_t uy = static_cast<size_t>(y);
        const float* w = &taps.weights[uy * static_cast<size_t>(taps.stride)];
        float* out = dst.ptr<float>(y);
        std::fill(out, out + row_length, 0.0F);
        for (int k = 0; k < taps.count[uy]; ++k) {
            const float* in = src.ptr<float>(taps.first[uy] + k);
            const float weight = w[k];
            for (int i = 0; i < row_length; ++i) {
                out[i] += weight * in[i];
            }
        }
    }
    return dst;
}

double alpha_max(int depth) {
    switch (depth) {
    case CV_8U:
        return 255.0;
    case CV_16U:
        return 65535.0;
    default:
        return 1.0;
    }
}

} // namespace

cv::Mat decode_image(const std::string& path) {
    const std::string bytes = read_file(path);
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) {
        return decode_gif(bytes, path);
    }
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1,
                          const_cast<char*>(bytes.data()));
    cv::Mat image;
    if (!bytes.empty()) {
        image = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    }
    if (image.empty()) {
        throw RuntimeError("Cannot decode image file " + path +
                           ": not a PNG, JPEG, GIF or WebP image, or damaged");
    }
    if (image.depth() != CV_8U && image.depth() != CV_16U) {
        // Floating-point or wide formats (TIFF, EXR) are brought to 8 bits for PNG.
        const double scale = image.depth() == CV_32F || image.depth() == CV_64F ? 255.0 : 1.0;
        image.convertTo(image, CV_MAKETYPE(CV_8U, image.channels()), scale);
    }
    if (is_palette_png(bytes) && image.channels() != 4) {
        cv::cvtColor(image, image,
                     image.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    }
    return image;
}

cv::Mat lanczos_resize(const cv::Mat& image, cv::Size size) {
    if (image.empty() || size.width <= 0 || size.height <= 0) {
        throw RuntimeError("Cannot resize an empty image or to an empty size");
    }
    const auto top = static_cast<float>(alpha_max(image.depth()));
    const bool has_alpha = image.channels() == 4;
    cv::Mat work = resample_rows(image, size.width, has_alpha, top);
    if (size.height != work.rows) {
        work = resample_columns(work, size.height, image.channels());
    }
    if (has_alpha) {
        for (int y = 0; y < work.rows; ++y) {
            auto* px = work.ptr<cv::Vec4f>(y);
            for (int x = 0; x < work.cols; ++x) {
                const float a = std::clamp(px[x][3], 0.0F, top);
                const float undo = a > 0.0F ? top / a : 0.0F;
                px[x][0] *= undo;
                px[x][1] *= undo;
                px[x][2] *= undo;
                px[x][3] = a;
            }
        }
    }
    cv::Mat result;
    work.convertTo(result, image.type()); // rounds and saturates the filter's overshoot
    return result;
}

cv::Mat resize_if_needed(const cv::Mat& image) {
    const int w = image.cols;
    const int h = image.rows;
    if (w <= MAX_WIDTH && h <= MAX_HEIGHT) {
        return image;
    }
    const double ratio =
        std::min(static_cast<double>(MAX_WIDTH) / w, static_cast<double>(MAX_HEIGHT) / h);
    // Truncated toward zero; an extremely elongated image keeps at least one pixel.
    const int new_w = std::max(1, static_cast<int>(w * ratio));
    const int new_h = std::max(1, static_cast<int>(h * ratio));
    return lanczos_resize(image, cv::Size(new_w, new_h));
}

std::string encode_png(const cv::Mat& image) {
    std::vector<uchar> buffer;
    if (!cv::imencode(".png", image, buffer,
                      {cv::IMWRITE_PNG_COMPRESSION, PNG_COMPRESSION_LEVEL})) {
        throw RuntimeError("Cannot encode the image as PNG");
    }
    return std::string(buffer.begin(), buffer.end());
}

cv::Mat prepare_image(const std::string& image_path) {
    return resize_if_needed(decode_image(image_path));
}

std::pair<std::string, std::string> encode_image(const std::string& image_path) {
    return {base64_encode(encode_png(prepare_image(image_path))), "image/png"};
}

} // namespace feltwise::readers
