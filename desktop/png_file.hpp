#pragma once
// Writing a captured image as PNG: through libpng (png_file.cpp), on Windows through the
// system's imaging component, WIC (png_file_win32.cpp). Free of Qt.

#include "desktop/window_system.hpp"

#include <filesystem>

namespace feltwise::desktop {

// Writes the image as PNG (8-bit RGB, no row filters) with the given zlib level (0 to 9; WIC
// chooses its own level and ignores it). Throws RuntimeError on failure; prints nothing.
void write_png(const RgbImage& image, const std::filesystem::path& path, int compression = 1);

} // namespace feltwise::desktop
