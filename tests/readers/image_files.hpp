#pragma once
// Writers of small test images in formats OpenCV cannot produce: indexed-colour PNG (a minimal
// encoder with stored deflate blocks) and GIF (through giflib), plus BGR test patterns.

#include <gif_lib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace feltwise::testing {

struct PaletteColour {
    uint8_t r, g, b;
};

// An indexed-colour picture: one palette index a pixel, rows top to bottom.
struct PaletteImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> indices;
    std::vector<PaletteColour> palette;
    std::vector<uint8_t> alpha; // tRNS entries (may be shorter than the palette or empty)
};

namespace detail {

inline uint32_t crc32(const std::string& bytes) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

inline void put_u32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(v >> shift & 0xFF);
    }
}

inline void put_chunk(std::string& png, const std::string& type, const std::string& data) {
    put_u32(png, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    put_u32(png, crc32(body));
}

// A zlib stream of stored (uncompressed) deflate blocks.
inline std::string zlib_stored(const std::string& data) {
    std::string out = "\x78\x01";
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(65535, data.size() - pos);
        const bool last = pos + n == data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8 & 0xFF);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>(~n >> 8 & 0xFF);
        out.append(data, pos, n);
        pos += n;
    } while (pos < data.size());
    uint32_t a = 1;
    uint32_t b = 0;
    for (const char ch : data) {
        a = (a + static_cast<uint8_t>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    put_u32(out, b << 16 | a);
    return out;
}

} // namespace detail

// PNG bytes (colour type 3, 8 bits an index) of `image`.
inline std::string palette_png(const PaletteImage& image) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    detail::put_u32(header, static_cast<uint32_t>(image.width));
    detail::put_u32(header, static_cast<uint32_t>(image.height));
    header += std::string("\x08\x03\x00\x00\x00", 5); // depth 8, palette, no interlace
    detail::put_chunk(png, "IHDR", header);
    std::string plte;
    for (const auto& c : image.palette) {
        plte += static_cast<char>(c.r);
        plte += static_cast<char>(c.g);
        plte += static_cast<char>(c.b);
    }
    detail::put_chunk(png, "PLTE", plte);
    if (!image.alpha.empty()) {
        detail::put_chunk(png, "tRNS", std::string(image.alpha.begin(), image.alpha.end()));
    }
    std::string raw;
    for (int y = 0; y < image.height; ++y) {
        raw += '\0'; // filter "none"
        const auto* row = &image.indices[static_cast<size_t>(y) * image.width];
        raw.append(reinterpret_cast<const char*>(row), static_cast<size_t>(image.width));
    }
    detail::put_chunk(png, "IDAT", detail::zlib_stored(raw));
    detail::put_chunk(png, "IEND", "");
    return png;
}

// A GIF89a of one frame of `image` (palette of at most 256 colours), placed at `left`, `top`
// on a logical screen of screen_width by screen_height, with `transparent` (or -1) as the
// transparent index, rows stored interlaced when asked. Written through giflib.
inline std::string gif_file(const PaletteImage& image, int screen_width, int screen_height,
                            int left = 0, int top = 0, int transparent = -1,
                            bool interlaced = false) {
    struct Sink {
        static int write(GifFileType* gif, const GifByteType* data, int length) {
            static_cast<std::string*>(gif->UserData)
                ->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
            return length;
        }
    };
    std::string bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, &Sink::write, &error);
    if (gif == nullptr) {
        throw std::runtime_error("EGifOpen failed");
    }
    int size = 2;
    while (size < static_cast<int>(image.palette.size())) {
        size *= 2;
    }
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    for (size_t i = 0; i < image.palette.size(); ++i) {
        map->Colors[i] = GifColorType{image.palette[i].r, image.palette[i].g, image.palette[i].b};
    }
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, map) == GIF_OK;
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = 0;
        gcb.TransparentColor = transparent;
        GifByteType extension[4];
        const auto length = EGifGCBToExtension(&gcb, extension);
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length),
                                    extension) == GIF_OK;
    }
    ok = ok &&
         EGifPutImageDesc(gif, left, top, image.width, image.height, interlaced, nullptr) == GIF_OK;
    // Row order: straight, or the four interlace passes (every 8th row from 0, every 8th from
    // 4, every 4th from 2, every 2nd from 1).
    std::vector<int> order;
    if (interlaced) {
        const int starts[] = {0, 4, 2, 1};
        const int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = starts[pass]; y < image.height; y += steps[pass]) {
                order.push_back(y);
            }
        }
    } else {
        for (int y = 0; y < image.height; ++y) {
            order.push_back(y);
        }
    }
    std::vector<GifPixelType> row(static_cast<size_t>(image.width));
    for (const int y : order) {
        for (int x = 0; x < image.width; ++x) {
            row[static_cast<size_t>(x)] = image.indices[static_cast<size_t>(y) * image.width + x];
        }
        ok = ok && EGifPutLine(gif, row.data(), image.width) == GIF_OK;
    }
    GifFreeMapObject(map);
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    if (!ok) {
        throw std::runtime_error("writing the GIF failed");
    }
    return bytes;
}

// A small palette picture: four colours in vertical stripes, index 3 in the top-left corner.
inline PaletteImage striped_palette_image(int width, int height) {
    PaletteImage image;
    image.width = width;
    image.height = height;
    image.palette = {{200, 30, 40}, {20, 180, 60}, {10, 20, 220}, {250, 250, 250}};
    image.indices.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.indices[static_cast<size_t>(y) * width + x] =
                x < 4 && y < 4 ? 3 : static_cast<uint8_t>(x * 3 / width);
        }
    }
    return image;
}

// Encodes `image` with OpenCV in the format of `extension` (".png", ".jpg", ".webp").
inline std::string encoded(const cv::Mat& image, const std::string& extension) {
    std::vector<uchar> buffer;
    if (!cv::imencode(extension, image, buffer)) {
        throw std::runtime_error("imencode failed for " + extension);
    }
    return std::string(buffer.begin(), buffer.end());
}

// Decodes image bytes with OpenCV, channels as stored.
inline cv::Mat decode_bytes(const std::string& bytes) {
    const std::vector<uchar> buffer(bytes.begin(), bytes.end());
    return cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
}

// A BGR screenshot stand-in with some structure (gradients and a grid), w by h.
inline cv::Mat test_screenshot(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            const bool grid = x % 64 == 0 || y % 64 == 0;
            row[x] = grid ? cv::Vec3b(255, 255, 255)
                          : cv::Vec3b(static_cast<uchar>(x * 255 / width),
                                      static_cast<uchar>(y * 255 / height), 90);
        }
    }
    return image;
}

} // namespace feltwise::testing
