#pragma once
// Preparing a screenshot for a vision model: decode the file, turn a palette image into RGBA,
// scale it down to fit MAX_WIDTH by MAX_HEIGHT, encode it as PNG and then as Base64.
//
// Images are cv::Mat in OpenCV's channel order (gray, BGR or BGRA), 8 bits a channel from the
// decoders (16 bits only where a caller makes them).
// PNG and JPEG are decoded by libpng and libjpeg with our own message handlers (the pixels of
// cv::imdecode, nothing printed; image_decoders.hpp), WebP and BMP by OpenCV once checked, GIF
// by giflib (OpenCV cannot read it). Scaling down
// uses lanczos_resize, our own separable Lanczos-3 filter that widens its kernel by the scale
// factor when shrinking, as the common imaging libraries do, so fine detail averages out
// instead of aliasing (OpenCV's INTER_LANCZOS4 keeps a fixed kernel and aliases when shrinking).

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <utility>

namespace feltwise::readers {

inline constexpr int MAX_WIDTH = 1600;
inline constexpr int MAX_HEIGHT = 1200;

// The largest width and height of an image any reader takes; every real screen fits. Larger
// images are refused from their header, before any pixel is decoded.
inline constexpr long long MAX_IMAGE_SIDE = 8192;

// The most bytes a decoded image may take (width x height x channels, 8-bit samples: 16-bit
// ones are scaled down while decoding). An 8K screen (7680x4320) in BGRA fits; larger images
// are refused from their header as well.
inline constexpr long long MAX_DECODED_BYTES = 128LL << 20;

// What an image file's header says: its format ("PNG", "JPEG", "GIF", "WebP", "BMP") and size
// (for a GIF, its logical screen).
struct ImageFormat {
    std::string name;
    long long width = 0;
    long long height = 0;
};

// The format and size of the encoded image `bytes`, or nothing when they are none of the
// formats above or the header is cut short.
std::optional<ImageFormat> sniff_image(const std::string& bytes);

// The bytes the decoded pixels of an image with this header take: width x height x the
// channels its decoder gives (PNG: 1 for gray, 3 for colour, 4 with transparency or a palette;
// JPEG 3; GIF, WebP and BMP 4), one byte a sample.
long long decoded_bytes(const ImageFormat& format, const std::string& bytes);

// zlib level of the uploaded PNG (the level the common imaging libraries use by default).
inline constexpr int PNG_COMPRESSION_LEVEL = 6;

// Decodes the image file at `path`. A palette image (PNG colour type 3, every GIF) comes back
// as BGRA so that its transparency survives; any other image keeps its channels. A GIF gives
// its first frame on its logical screen, uncovered pixels transparent. Fails with a
// RuntimeError naming the file when it cannot be read or decoded, and with an InputError naming
// the size when the image (or a GIF's first frame) is larger than MAX_IMAGE_SIDE either way or
// its decoded_bytes exceed MAX_DECODED_BYTES. 16-bit PNG samples come back as 8 bits.
// Two-channel images come back as BGRA. Only the first frame of a GIF is decompressed.
cv::Mat decode_image(const std::string& path);

// The same for the encoded `bytes` of a file; `path` only names it in messages.
cv::Mat decode_image_bytes(const std::string& bytes, const std::string& path);

// The same decoding for the local reader: the image as 8-bit BGR (alpha dropped), or an empty
// matrix when the file cannot be read or is not an image; throws the InputError above for an
// image that is too large.
cv::Mat read_bgr_image(const std::string& path);

// The image itself when it is at most MAX_WIDTH wide and MAX_HEIGHT high; otherwise a copy
// scaled by ratio = min(MAX_WIDTH / w, MAX_HEIGHT / h) to w * ratio by h * ratio pixels, both
// truncated toward zero (at least 1), through lanczos_resize. Never enlarges.
cv::Mat resize_if_needed(const cv::Mat& image);

// Resamples `image` to `size` with a separable Lanczos-3 filter: the kernel spans three source
// pixels each side when enlarging and three output pixels (scaled to the source) when
// shrinking. Colour is filtered premultiplied by alpha in four-channel images, so transparent
// pixels do not bleed into their neighbours. Keeps channels and depth (CV_8U or CV_16U).
cv::Mat lanczos_resize(const cv::Mat& image, cv::Size size);

// PNG bytes of `image` at PNG_COMPRESSION_LEVEL.
std::string encode_png(const cv::Mat& image);

// The decoded, palette-converted and resized image of the file, ready to be encoded.
cv::Mat prepare_image(const std::string& image_path);

// Base64 text of the prepared image as PNG, and its media type (always "image/png").
std::pair<std::string, std::string> encode_image(const std::string& image_path);

} // namespace feltwise::readers
