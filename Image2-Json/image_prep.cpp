/*
 * Turns an image file into a pixel matrix and then into Base64 PNG text for upload. Bytes come
 * from read_file, and sniff_image reads format and size from the header so that decode_image_bytes
 * can refuse oversized images before decoding. It then sends GIF to the giflib decoder here, PNG
 * and JPEG to decode_png and decode_jpeg, and WebP and BMP to cv::imdecode after their checks, and
 * afterwards brings depth and channels to 8-bit gray, BGR or BGRA. resize_if_needed shrinks
 * through lanczos_resize, which runs resample_rows and then resample_columns on float data using
 * taps from compute_taps. The only shared state is a once_flag that silences OpenCV's logging on
 * the first decode.
 */
#include "Image2-Json/image_prep.hpp"

#include "Image2-Json/image_decoders.hpp"

#include "platform/base64.hpp"
#include "platform/errors.hpp"

#include <gif_lib.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

namespace feltwise::readers {

namespace {

// Reads the whole file in 64 KiB chunks; the unique_ptr deleter closes it on every exit, throws
// included. An empty file gives an empty string, which sniff_image then rejects.
std::string read_file(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        throw RuntimeError("Cannot read image file " + path + ": " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[1 << 16];
    size_t got = 0;
    // Cleared first so that a zero errno after ferror means fread left no reason, and the message
    // falls back to "read error".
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

// False when `bytes` is shorter than the prefix, so the comparison never reads past its end.
bool starts_with(const std::string& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::string_view(bytes).substr(0, prefix.size()) == prefix;
}

// The eight-byte signature every PNG starts with; the IHDR chunk type follows at offset 12, after
// a four-byte chunk length.
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// A PNG whose header chunk says colour type 3 (indexed colour).
bool is_palette_png(const std::string& bytes) {
    // IHDR data starts at 16 (width, height, bit depth at 24), so byte 25 is the colour type; the
    // size test guarantees it exists.
    return starts_with(bytes, PNG_SIGNATURE) && bytes.size() > 25 &&
           bytes.compare(12, 4, "IHDR") == 0 && bytes[25] == 3;
}

// `count` bytes, most significant first; the caller must ensure at + count <= size. Bytes 0x01
// 0x02 give 258.
std::uint32_t big_endian(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Least significant first, by walking from the last byte down: bytes 0x01 0x02 give 513.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// JPEG: the first start-of-frame marker holds height and width.
std::optional<ImageFormat> jpeg_header(const std::string& bytes) {
    // Walks the marker segments after the two-byte start marker. The loop test keeps bytes up to
    // at + 8 in range, enough for a frame's height at at + 5 and width at at + 7. A byte that is
    // not 0xFF where a marker belongs ends the search with nothing.
    std::size_t at = 2;
    while (at + 9 < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) {
            return std::nullopt;
        }
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        // A 0xFF after 0xFF: step one byte so the second 0xFF starts the next pair.
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // Markers with no length field (start of image, restart 0 to 7, TEM) occupy just two
        // bytes.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        // Start-of-frame markers; C4, C8 and CC lie in the same range but carry Huffman tables, a
        // reserved code and arithmetic conditioning.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            return ImageFormat{"JPEG", static_cast<long long>(big_endian(bytes, at + 7, 2)),
                               static_cast<long long>(big_endian(bytes, at + 5, 2))};
        }
        // The length counts its own two bytes but not the marker's, hence 2 + length; `at` grows
        // by at least two, so the loop ends.
        at += 2 + big_endian(bytes, at + 2, 2);
    }
    return std::nullopt;
}

// WebP: a lossy (VP8), lossless (VP8L) or extended (VP8X) first chunk.
std::optional<ImageFormat> webp_header(const std::string& bytes) {
    // Thirty bytes cover the furthest read below, the two bytes at 28.
    if (bytes.size() < 30) {
        return std::nullopt;
    }
    // The first chunk's type after "RIFF", the RIFF size and "WEBP"; its data starts at 20.
    const std::string chunk = bytes.substr(12, 4);
    if (chunk == "VP8 ") {
        // Lossy: after the three-byte frame tag and three-byte start code come 16-bit width and
        // height whose top two bits are a scale, masked off.
        return ImageFormat{"WebP", little_endian(bytes, 26, 2) & 0x3FFF,
                           little_endian(bytes, 28, 2) & 0x3FFF};
    }
    if (chunk == "VP8L") {
        // Lossless: after the signature byte at 20, 32 bits hold width - 1 in bits 0 to 13 and
        // height - 1 in bits 14 to 27; a low field of 1023 means 1024 pixels.
        const std::uint32_t bits = little_endian(bytes, 21, 4);
        return ImageFormat{"WebP", (bits & 0x3FFF) + 1LL, ((bits >> 14) & 0x3FFF) + 1LL};
    }
    if (chunk == "VP8X") {
        // Extended: after four bytes of flags, canvas width - 1 and height - 1 as 24-bit values.
        return ImageFormat{"WebP", little_endian(bytes, 24, 3) + 1LL,
                           little_endian(bytes, 27, 3) + 1LL};
    }
    return std::nullopt;
}

} // namespace

// Tries the formats in order and the first matching signature decides, so a JPEG whose segments
// fail to parse yields nothing rather than a later format.
std::optional<ImageFormat> sniff_image(const std::string& bytes) {
    if (starts_with(bytes, PNG_SIGNATURE) && bytes.size() >= 24 &&
        bytes.compare(12, 4, "IHDR") == 0) {
        // PNG width at 16 and height at 20, big-endian; 24 bytes hold both.
        return ImageFormat{"PNG", big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
    }
    if ((starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) && bytes.size() >= 10) {
        // GIF logical screen width and height, little-endian, at 6 and 8.
        return ImageFormat{"GIF", little_endian(bytes, 6, 2), little_endian(bytes, 8, 2)};
    }
    if (starts_with(bytes, "\xFF\xD8")) {
        return jpeg_header(bytes);
    }
    if (starts_with(bytes, "RIFF") && bytes.size() >= 16 && bytes.compare(8, 4, "WEBP") == 0) {
        return webp_header(bytes);
    }
    // A header size of 12 marks the OS/2 core header with 16-bit sizes; any other size is read as
    // the 32-bit layout below.
    if (starts_with(bytes, "BM") && bytes.size() >= 26 && little_endian(bytes, 14, 4) == 12) {
        // An OS/2 header: 16-bit width and height.
        return ImageFormat{"BMP", little_endian(bytes, 18, 2), little_endian(bytes, 20, 2)};
    }
    if (starts_with(bytes, "BM") && bytes.size() >= 26) {
        // Signed: a negative height marks rows stored top-down, so its magnitude is the height.
        const auto height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
        return ImageFormat{"BMP", static_cast<std::int32_t>(little_endian(bytes, 18, 4)),
                           height < 0 ? -static_cast<long long>(height) : height};
    }
    return std::nullopt;
}

namespace {

// --- GIF through giflib -------------------------------------------------------------------

struct GifSource {
    // Not owned; the string must outlive the giflib handle reading from it.
    const std::string* bytes;
    // Offset of the next unread byte; never passes bytes->size().
    size_t pos;
};

// giflib's read callback: copies at most `wanted` bytes, fewer at the end of the data, and returns
// how many. A negative request copies nothing.
int read_gif_bytes(GifFileType* gif, GifByteType* buffer, int wanted) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const size_t left = source->bytes->size() - source->pos;
    const size_t count = std::min(left, static_cast<size_t>(std::max(wanted, 0)));
    std::memcpy(buffer, source->bytes->data() + source->pos, count);
    source->pos += count;
    return static_cast<int>(count);
}

// Deleter for the unique_ptr below; DGifCloseFile frees the handle, and its error code is ignored.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// giflib's text for an error code, or the number when giflib has none.
std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error " + std::to_string(code);
}

// Decodes the first frame only, record by record: later frames are skipped without being
// decompressed, so a long animation costs no more than its first picture.
cv::Mat decode_gif(const std::string& bytes, const std::string& path) {
    // Declared before `gif`, so it is destroyed after the handle that reads from it.
    GifSource source{&bytes, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, &read_gif_bytes, &error));
    if (!gif) {
        throw RuntimeError("Cannot decode GIF image " + path + ": " + gif_error(error));
    }
    // Builds the exception without throwing it; each call site throws.
    const auto fail = [&](const std::string& why) {
        return RuntimeError("Cannot decode GIF image " + path + ": " + why);
    };
    // Transparent index from the last Graphics Control Extension before the first image
    // descriptor; NO_TRANSPARENT_COLOR when there is none.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        // Reads records until the first image descriptor; a terminator before one means the file
        // holds no frame.
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK) {
            throw fail(gif_error(gif->Error));
        }
        if (record == TERMINATE_RECORD_TYPE) {
            throw fail("it holds no frame");
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) {
                throw fail(gif_error(gif->Error));
            }
            // Extension data arrives as sub-blocks until giflib hands back null; block[0] is each
            // sub-block's length, as DGifExtensionToGCB expects.
            while (block != nullptr) {
                if (code == GRAPHICS_EXT_FUNC_CODE) {
                    GraphicsControlBlock control;
                    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                        transparent = control.TransparentColor;
                    }
                }
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) {
                    throw fail(gif_error(gif->Error));
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) {
            continue;
        }
        if (DGifGetImageDesc(gif.get()) != GIF_OK) {
            throw fail(gif_error(gif->Error));
        }
        // gif->Image now describes the first frame, and the decoder stands at its pixel data.
        break;
    }
    const GifImageDesc& desc = gif->Image;
    // The header check in decode_image_bytes saw only the logical screen; the frame's own size is
    // checked here.
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > MAX_IMAGE_SIDE ||
        desc.Height > MAX_IMAGE_SIDE) {
        throw InputError("Image " + path + " has a " + std::to_string(desc.Width) + "x" +
                         std::to_string(desc.Height) + " frame; the largest accepted is " +
                         std::to_string(MAX_IMAGE_SIDE) + "x" + std::to_string(MAX_IMAGE_SIDE) +
                         ".");
    }
    // The frame's local colour table takes precedence over the global one.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr) {
        throw fail("it has no colour table");
    }
    // The first frame on the logical screen; a screen of size zero takes the frame's size.
    const int width = gif->SWidth > 0 ? gif->SWidth : desc.Left + desc.Width;
    const int height = gif->SHeight > 0 ? gif->SHeight : desc.Top + desc.Height;
    if (width <= 0 || height <= 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
        throw InputError("Image " + path + " is " + std::to_string(width) + "x" +
                         std::to_string(height) + " pixels; the largest accepted is " +
                         std::to_string(MAX_IMAGE_SIDE) + "x" + std::to_string(MAX_IMAGE_SIDE) +
                         ".");
    }
    // Rows arrive in file order; an interlaced frame sends every 8th row from 0, every 8th
    // from 4, every 4th from 2, then every 2nd from 1.
    std::vector<int> order;
    // A 10-row interlaced frame gives the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9: the i-th line read
    // belongs to row order[i].
    order.reserve(static_cast<size_t>(desc.Height));
    if (desc.Interlace) {
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int r = start; r < desc.Height; r += step) {
                order.push_back(r);
            }
        }
    } else {
        for (int r = 0; r < desc.Height; ++r) {
            order.push_back(r);
        }
    }
    // Starts fully transparent, so pixels the frame does not cover stay (0, 0, 0, 0).
    cv::Mat canvas(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    for (const int r : order) {
        // Each line is read in stream order, even one that falls off the canvas, so later lines
        // stay in step.
        if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) {
            throw fail(gif_error(gif->Error));
        }
        const int y = desc.Top + r;
        if (y < 0 || y >= height) {
            continue;
        }
        auto* row = canvas.ptr<cv::Vec4b>(y);
        for (int c = 0; c < desc.Width; ++c) {
            const int x = desc.Left + c;
            const int index = line[static_cast<size_t>(c)];
            // Transparent pixels, indices beyond the colour table and pixels off the canvas leave
            // the canvas as it was.
            if (x < 0 || x >= width || index == transparent || index >= colours->ColorCount) {
                continue;
            }
            const GifColorType& colour = colours->Colors[index];
            // giflib gives RGB; stored as opaque BGRA.
            row[x] = cv::Vec4b(colour.Blue, colour.Green, colour.Red, 255);
        }
    }
    return canvas;
}

// --- Lanczos-3 ----------------------------------------------------------------------------

constexpr double LANCZOS_LOBES = 3.0;

// The Lanczos-3 kernel sinc(x) * sinc(x / 3): 1 at zero, 0 at every other whole number and from 3
// outward. At x = 0.5 it is 3 * 1 * 0.5 / (pi / 2)^2, about 0.608.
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
    // Index of the first source pixel each output pixel reads.
    std::vector<int> first;
    // How many source pixels it reads; zero yields zero.
    std::vector<int> count;
    std::vector<float> weights;
    // Weight slots reserved for each output pixel in `weights`.
    int stride = 0;
};

// Example: 3200 to 1600 gives scale 2, support 6 and stride 14. Output 0 centres at 1.0 and reads
// source pixels 0 to 6 at distances (k - 0.5) / 2. Enlarging 100 to 200 keeps support 3 and stride
// 8. Dividing by the sum keeps a flat row flat even where the image edge cuts the kernel short.
Taps compute_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0); // widen the kernel when shrinking
    const double support = LANCZOS_LOBES * filter_scale;
    Taps taps;
    // Twice the rounded-up support plus two slots, room for the widest span hi - lo.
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
    // Keeps the row count and channels, giving CV_32F; lanczos_resize runs it first on the whole
    // image.
    const int channels = image.channels();
    const Taps taps = compute_taps(image.cols, out_width);
    cv::Mat dst(image.rows, out_width, CV_MAKETYPE(CV_32F, channels));
    cv::Mat line(1, image.cols, CV_MAKETYPE(CV_32F, channels));
    for (int y = 0; y < image.rows; ++y) {
        load_row(image, y, line, premultiply, top);
        const float* in = line.ptr<float>(0);
        float* out = dst.ptr<float>(y);
        // Same width: the row is copied unfiltered (still premultiplied when asked) so only the
        // vertical pass changes it.
        if (out_width == image.cols) {
            std::copy(in, in + static_cast<size_t>(out_width) * channels, out);
            continue;
        }
        for (int x = 0; x < out_width; ++x) {
            const size_t ux = static_cast<size_t>(x);
            const float* w = &taps.weights[ux * static_cast<size_t>(taps.stride)];
            // Channels are interleaved, so tap k of channel c is base[k * channels + c].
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
    // Floats per row, since the matrix has src.cols pixels of `channels` floats each.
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

// Value of full opacity for the depth; any other depth is taken as floating point from 0 to 1.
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

// Example: a 1920x1080 PNG of colour type 6 counts 4 channels, 8294400 bytes. A side of 8192 at 4
// channels is 256 MiB and is refused.
long long decoded_bytes(const ImageFormat& format, const std::string& bytes) {
    long long channels = 4; // GIF, WebP and BMP: up to BGRA
    if (format.name == "JPEG") {
        channels = 3;
    } else if (format.name == "PNG" && bytes.size() > 25) {
        // Colour type of the header: gray stays one channel, colour is three unless a tRNS
        // chunk (before the pixel data) makes it four; palette and alpha types give four.
        const auto type = static_cast<unsigned char>(bytes[25]);
        // find gives npos when there is no tRNS, and npos is never less, so only a tRNS found
        // before the first IDAT counts.
        const std::size_t pixels = bytes.find("IDAT");
        const bool transparency = bytes.find("tRNS") < pixels;
        channels = type == 0 ? 1 : type == 2 && !transparency ? 3 : 4;
    }
    return format.width * format.height * channels;
}

// A file that cannot be read throws a RuntimeError from read_file before any decoding.
cv::Mat decode_image(const std::string& path) {
    return decode_image_bytes(read_file(path), path);
}

cv::Mat decode_image_bytes(const std::string& bytes, const std::string& path) {
    // OpenCV's own warnings about damaged files are not for the user's terminal: failures are
    // reported in our words below.
    static std::once_flag quiet;
    // Sets OpenCV's process-wide log level once, on the first call from any thread.
    std::call_once(quiet,
                   [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
    const std::optional<ImageFormat> format = sniff_image(bytes);
    if (!format) {
        throw RuntimeError("Cannot decode image file " + path +
                           ": not a PNG, JPEG, GIF or WebP image, or damaged");
    }
    if (format->width > MAX_IMAGE_SIDE || format->height > MAX_IMAGE_SIDE) {
        throw InputError("Image " + path + " is " + std::to_string(format->width) + "x" +
                         std::to_string(format->height) + " pixels; the largest accepted is " +
                         std::to_string(MAX_IMAGE_SIDE) + "x" + std::to_string(MAX_IMAGE_SIDE) +
                         ".");
    }
    // The message shows whole MiB, rounded down: 132710400 bytes shows as 126.
    if (const long long size = decoded_bytes(*format, bytes); size > MAX_DECODED_BYTES) {
        throw InputError("Image " + path + " is " + std::to_string(format->width) + "x" +
                         std::to_string(format->height) + " pixels that take " +
                         std::to_string(size >> 20) + " MiB decoded; the most accepted is " +
                         std::to_string(MAX_DECODED_BYTES >> 20) + " MiB.");
    }
    // Returns at once: decode_gif already gives 8-bit BGRA, so the steps below are not needed.
    if (format->name == "GIF") {
        return decode_gif(bytes, path);
    }
    cv::Mat image;
    std::string why;
    if (format->name == "PNG") {
        image = decode_png(bytes, why);
    } else if (format->name == "JPEG") {
        image = decode_jpeg(bytes, why);
    } else {
        // WebP and BMP through OpenCV, once our checks have ruled out the damaged files that
        // would make it print its own text from inside imdecode.
        const std::string checked = format->name == "BMP"     ? bmp_for_opencv(bytes)
                                    : webp_fits_opencv(bytes) ? bytes
                                                              : std::string();
        if (!checked.empty()) {
            // A matrix header over the string's own bytes, no copy; `checked` lives until the end
            // of the block, past imdecode.
            const cv::Mat encoded(1, static_cast<int>(checked.size()), CV_8UC1,
                                  const_cast<char*>(checked.data()));
            try {
                image = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
            } catch (const cv::Exception&) {
                image.release(); // a damaged file; OpenCV's own text is no use to a reader
            }
        }
    }
    // `why` is set only by decode_png and decode_jpeg.
    if (image.empty()) {
        throw RuntimeError("Cannot decode image file " + path + ": a damaged " + format->name +
                           " image" + (why.empty() ? "" : " (" + why + ")"));
    }
    if (image.depth() != CV_8U && image.depth() != CV_16U) {
        // Floating-point or wide formats are brought to 8 bits for PNG.
        const double scale = image.depth() == CV_32F || image.depth() == CV_64F ? 255.0 : 1.0;
        image.convertTo(image, CV_MAKETYPE(CV_8U, image.channels()), scale);
    }
    if (image.channels() == 2) {
        // Gray plus alpha: gray into the three colours, alpha kept.
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        // Gray repeated into blue, green and red, so the result is BGRA.
        cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, image);
    } else if (image.channels() > 4) {
        throw RuntimeError("Cannot decode image file " + path + ": it has " +
                           std::to_string(image.channels()) + " channels");
    }
    // Reads the original header, so a palette PNG decoded without transparency still gains an
    // opaque alpha channel.
    if (is_palette_png(bytes) && image.channels() != 4) {
        cv::cvtColor(image, image,
                     image.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    }
    return image;
}

// Only an InputError escapes; any other Error gives an empty matrix.
cv::Mat read_bgr_image(const std::string& path) {
    cv::Mat image;
    try {
        image = decode_image(path);
    } catch (const InputError&) {
        throw;
    } catch (const Error&) {
        return {};
    }
    if (image.depth() == CV_16U) {
        // Sixteen-bit samples scaled to eight bits.
        image.convertTo(image, CV_MAKETYPE(CV_8U, image.channels()), 1.0 / 256.0);
    }
    switch (image.channels()) {
    case 1:
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
        break;
    case 4:
        cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
        break;
    default:
        break;
    }
    return image;
}

// Example: 3200x2400 to 1600x1200; the horizontal pass gives a 1600-wide, 2400-high float image,
// and the vertical pass brings it to 1200 rows. The vertical pass is skipped when the height does
// not change.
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
                // The filter can overshoot, so alpha is clamped into 0 to top first; at top 255 an
                // alpha of 127.5 multiplies the colour by 2, and zero alpha leaves the colour at
                // zero.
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

// Example: 2000x3000 gives ratios 0.8 and 0.4, so ratio 0.4 and 800x1200. An 8192x1 image gives a
// height of 0.19, kept at 1.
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

// Throws when OpenCV cannot encode the matrix, for instance when its depth or channel count does
// not suit PNG.
std::string encode_png(const cv::Mat& image) {
    std::vector<uchar> buffer;
    if (!cv::imencode(".png", image, buffer,
                      {cv::IMWRITE_PNG_COMPRESSION, PNG_COMPRESSION_LEVEL})) {
        throw RuntimeError("Cannot encode the image as PNG");
    }
    return std::string(buffer.begin(), buffer.end());
}

// Palette conversion happens inside decode_image; the result may be the decoded matrix itself when
// no shrinking is needed.
cv::Mat prepare_image(const std::string& image_path) {
    return resize_if_needed(decode_image(image_path));
}

std::pair<std::string, std::string> encode_image(const std::string& image_path) {
    // Decode, shrink, encode as PNG, then Base64; any step's exception passes through to the
    // caller.
    return {base64_encode(encode_png(prepare_image(image_path))), "image/png"};
}

} // namespace feltwise::readers
