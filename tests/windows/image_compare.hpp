#pragma once
// Comparing captured images and reading PNG files back (through WIC) in the Windows tests.

#include "desktop/window_system.hpp"

#include <string>

namespace feltwise::windows_test {

// "" when the images are equal; else their sizes or the count of differing pixels and the
// first of them.
std::string differences(const desktop::RgbImage& actual, const desktop::RgbImage& expected);

desktop::RgbImage crop(const desktop::RgbImage& image, int left, int top, int width, int height);
desktop::RgbImage solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// A PNG file decoded to RGB by WIC, and the header facts of the file itself.
struct PngRead {
    desktop::RgbImage image;
    int bit_depth = 0;
    int colour_type = -1; // 2: RGB
    std::string failure;  // empty when it was read
};
PngRead read_png(const std::wstring& path);

} // namespace feltwise::windows_test
