#include "desktop/png_file.hpp"

#include "platform/errors.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace feltwise::desktop {

namespace {

// libpng reports errors through a handler that must not return; it keeps the message and jumps
// back to write_rows. Warnings are dropped: nothing of libpng's reaches the terminal.
struct PngFailure {
    char message[256] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The libpng calls, in a frame of plain values only (longjmp skips destructors). Returns false
// with the failure's message.
bool write_rows(std::FILE* file, const RgbImage& image, int compression, PngFailure& failure) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        if (info == nullptr) {
            std::snprintf(failure.message, sizeof failure.message, "out of memory");
        }
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, compression);
    // No row filters: trying them all on every row (OpenCV's way) costs about three times the
    // compression itself, and the file only lives until the reader has decoded it.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + stride * static_cast<std::size_t>(y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void write_png(const RgbImage& image, const std::filesystem::path& path, int compression) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        throw RuntimeError("The captured image is empty.");
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw RuntimeError("Could not write " + path.string() + ": " + std::strerror(errno));
    }
    PngFailure failure;
    const bool written = write_rows(file, image, std::clamp(compression, 0, 9), failure);
    const bool closed = std::fclose(file) == 0;
    if (!written) {
        throw RuntimeError("Could not write " + path.string() + ": " + failure.message);
    }
    if (!closed) {
        throw RuntimeError("Could not write " + path.string() + ": " + std::strerror(errno));
    }
}

} // namespace feltwise::desktop
