/*
 * Helpers for packed 8-bit RGB images, three bytes per pixel with rows stored back to back and no
 * padding. differences returns an empty string for equal images and otherwise a size mismatch or
 * the count and first differing pixel. crop copies a rectangle, solid builds a one-colour image,
 * and read_png checks the PNG header itself, keeping its bit depth and colour type, before
 * decoding the pixels to 24-bit RGB through WIC.
 */
#include "tests/windows/image_compare.hpp"

#include <windows.h>
#include <wincodec.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace feltwise::windows_test {

// Sizes and buffer lengths are compared first, so the pixel loop never reads past either buffer.
std::string differences(const desktop::RgbImage& actual, const desktop::RgbImage& expected) {
    std::ostringstream out;
    if (actual.width != expected.width || actual.height != expected.height ||
        actual.pixels.size() != expected.pixels.size()) {
        out << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
            << "x" << expected.height;
        return out.str();
    }
    std::size_t count = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < actual.pixels.size(); i += 3) {
        if (actual.pixels[i] != expected.pixels[i] ||
            actual.pixels[i + 1] != expected.pixels[i + 1] ||
            actual.pixels[i + 2] != expected.pixels[i + 2]) {
            if (count++ == 0) {
                first = i;
            }
        }
    }
    if (count == 0) {
        return "";
    }
    // Converts the first differing byte back to coordinates: with width 201, byte 1209 is pixel
    // 403, reported as (1,2).
    const std::size_t pixel = first / 3;
    out << count << " pixels differ; first at (" << pixel % actual.width << ","
        << pixel / actual.width << "): " << int(actual.pixels[first]) << ","
        << int(actual.pixels[first + 1]) << "," << int(actual.pixels[first + 2]) << " expected "
        << int(expected.pixels[first]) << "," << int(expected.pixels[first + 1]) << ","
        << int(expected.pixels[first + 2]);
    return out.str();
}

desktop::RgbImage crop(const desktop::RgbImage& image, int left, int top, int width, int height) {
    desktop::RgbImage out;
    // A rectangle reaching outside the image gives a default-constructed image instead of a
    // partial crop.
    if (left < 0 || top < 0 || left + width > image.width || top + height > image.height) {
        return out;
    }
    out.width = width;
    out.height = height;
    for (int y = top; y < top + height; ++y) {
        // The row start is (y × width + left) × 3, widened to size_t before multiplying so large
        // screens do not overflow int.
        const auto* row =
            image.pixels.data() + (static_cast<std::size_t>(y) * image.width + left) * 3;
        out.pixels.insert(out.pixels.end(), row, row + static_cast<std::size_t>(width) * 3);
    }
    return out;
}

desktop::RgbImage solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    desktop::RgbImage out;
    out.width = width;
    out.height = height;
    for (int i = 0; i < width * height; ++i) {
        out.pixels.insert(out.pixels.end(), {r, g, b});
    }
    return out;
}

PngRead read_png(const std::wstring& path) {
    PngRead read;
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 33 bytes cover the 8-byte signature and the complete IHDR chunk (length 4, type 4, data 13,
    // CRC 4); the type sits at byte 12, the bit depth at 24 and the colour type at 25.
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        read.failure = "not a PNG file";
        return read;
    }
    read.bit_depth = static_cast<unsigned char>(bytes[24]);
    read.colour_type = static_cast<unsigned char>(bytes[25]);

    // CoUninitialize runs only when this call succeeded, which includes S_FALSE for an already
    // initialised thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* rgb = nullptr;
    // Each WIC step runs only while hr still reports success, so the first failure skips every
    // later step and falls through to the failure branch.
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) {
        hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder);
    }
    if (SUCCEEDED(hr)) {
        hr = decoder->GetFrame(0, &frame);
    }
    if (SUCCEEDED(hr)) {
        hr = WICConvertBitmapSource(GUID_WICPixelFormat24bppRGB, frame, &rgb);
    }
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr)) {
        hr = rgb->GetSize(&width, &height);
    }
    if (SUCCEEDED(hr)) {
        read.image.width = static_cast<int>(width);
        read.image.height = static_cast<int>(height);
        read.image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
        // The stride of width × 3 matches the packed buffer, so rows are copied without padding.
        hr = rgb->CopyPixels(nullptr, width * 3, static_cast<UINT>(read.image.pixels.size()),
                             read.image.pixels.data());
    }
    // On failure the image is cleared, so callers see only the failure text; bit_depth and
    // colour_type stay as read from the header.
    if (FAILED(hr)) {
        read.failure = "WIC could not decode it";
        read.image = {};
    }
    // Releases in the reverse order of creation; objects that a failed step never created are
    // still null and are skipped.
    for (IUnknown* object : {static_cast<IUnknown*>(rgb), static_cast<IUnknown*>(frame),
                             static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(factory)}) {
        if (object != nullptr) {
            object->Release();
        }
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return read;
}

} // namespace feltwise::windows_test
