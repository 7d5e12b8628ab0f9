#pragma once
// PNG and JPEG decoding through libpng and libjpeg with error and warning handlers of our own,
// so that neither library prints anything: their messages come back as text instead. Each asks
// the library for the same conversions that OpenCV's decoders ask for under cv::imdecode with
// IMREAD_UNCHANGED, so the pixels are OpenCV's:
//   PNG  gray (1 to 16 bits) as CV_8UC1, colour without transparency as BGR, colour with a
//        tRNS chunk, gray plus alpha and RGBA as BGRA. Unlike OpenCV, 16-bit samples are scaled
//        to 8 bits (rounded) while the rows are decoded, so a 16-bit file costs no more memory
//        than an 8-bit one.
//   JPEG gray as CV_8UC1, every other file as BGR (CMYK through OpenCV's CMYK formula).
// Safe on any thread: no global state, nothing redirected. Every call that can jump out on a
// library error sits in a small function that holds nothing needing cleanup.
//
// Also the checks that keep OpenCV's own texts for damaged WebP and BMP files (printed from
// inside cv::imdecode) off the terminal: such files are refused before OpenCV sees them.

#include <opencv2/core.hpp>

#include <string>

namespace feltwise::readers {

// The decoded PNG `bytes`, or an empty matrix with `error` set to libpng's reason.
cv::Mat decode_png(const std::string& bytes, std::string& error);

// The decoded JPEG `bytes`, or an empty matrix with `error` set to libjpeg's reason. A file cut
// short keeps the rows decoded before the cut (libjpeg's own recovery fills the rest).
cv::Mat decode_jpeg(const std::string& bytes, std::string& error);

// True when OpenCV's WebP decoder can take `bytes` without failing an internal check (it
// asserts on files shorter than its 32-byte header).
bool webp_fits_opencv(const std::string& bytes);

// The BMP `bytes` as OpenCV's BMP decoder may read them, or an empty string when the file is
// damaged in a way that makes that decoder throw (a header, colour table or pixel rows cut
// short, a compression it does not know, more than 256 colours). Run-length files get zero
// bytes appended, which end every line, so a run cannot read past the data; the pixels of a
// whole file do not change.
std::string bmp_for_opencv(const std::string& bytes);

} // namespace feltwise::readers
