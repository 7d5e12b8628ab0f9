// Our PNG and JPEG decoders give OpenCV's pixels for every kind of file and print nothing, on
// whole files, odd chunks, and files cut short or damaged byte by byte.
#include "Image2-Json/image_decoders.hpp"
#include "Image2-Json/image_prep.hpp"

#include "platform/errors.hpp"
#include "tests/readers/image_files.hpp"
#include "tests/readers/local_tables.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <jpeglib.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

namespace feltwise::readers {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_whole(const std::string& path) {
    // Binary mode keeps every byte as stored, which the chunk and segment editing below depends
    // on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The same size, type and bytes.
::testing::AssertionResult same_pixels(const cv::Mat& ours, const cv::Mat& opencv) {
    // A size or type mismatch is reported before any bytes are read. Rows are then compared
    // through ptr(y), so a view with padding between rows still compares correctly.
    if (ours.size() != opencv.size() || ours.type() != opencv.type()) {
        return ::testing::AssertionFailure()
               << "ours " << ours.cols << "x" << ours.rows << " type " << ours.type()
               << ", OpenCV's " << opencv.cols << "x" << opencv.rows << " type " << opencv.type();
    }
    for (int y = 0; y < ours.rows; ++y) {
        if (std::memcmp(ours.ptr(y), opencv.ptr(y), ours.cols * ours.elemSize()) != 0) {
            return ::testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// --- PNG files written through libpng ------------------------------------------------------

struct PngKind {
    const char* name;
    int colour_type;
    int depth;
    bool interlaced;
    bool transparency; // a tRNS chunk
};

// libpng's write callback. The io pointer set in png_of_kind is the output string, and each call
// appends the next piece of the encoded file.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), length);
}

// An in-memory string has nothing to flush.
void no_flush(png_structp) {}

// A `width` by `height` PNG of `kind` with random samples (seeded) and, for palettes, a random
// palette of all 2^depth entries.
std::string png_of_kind(const PngKind& kind, int width, int height, unsigned seed) {
    // A fixed seed rebuilds the same file on every run, so a failing kind and size can be
    // reproduced.
    std::mt19937 random(seed);
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, &append_bytes, &no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 kind.depth, kind.colour_type,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // top is the largest sample for the depth, 3 at depth 2 and 65535 at depth 16. It masks the
    // random values and sizes the palette.
    const int top = (1 << kind.depth) - 1;
    if (kind.colour_type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(static_cast<size_t>(top + 1));
        for (auto& c : palette) {
            c = {static_cast<png_byte>(random()), static_cast<png_byte>(random()),
                 static_cast<png_byte>(random())};
        }
        png_set_PLTE(png, info, palette.data(), top + 1);
        if (kind.transparency) {
            // Only the first min(2^depth, 5) palette entries get an alpha value; in PNG, entries
            // past the tRNS list are opaque.
            std::vector<png_byte> alpha(static_cast<size_t>(std::min(top + 1, 5)));
            for (auto& a : alpha) {
                a = static_cast<png_byte>(random());
            }
            png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    } else if (kind.transparency) {
        // The transparent colour is a sample value that occurs in the picture (the first one).
        png_color_16 colour{};
        // The value-initialised colour has every field zero, so the transparent colour is sample 0
        // for gray and black (0, 0, 0) for RGB.
        colour.gray = 0;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    // Channels and row bytes follow from the header set above. For example, RGB at depth 16 has 3
    // channels and 6 bytes a pixel, so a 37-pixel row is 222 bytes.
    const int channels = png_get_channels(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    // Rows start at zero because packed depths are filled with |= below.
    std::vector<std::vector<png_byte>> rows(static_cast<size_t>(height),
                                            std::vector<png_byte>(row_bytes, 0));
    const int samples = width * channels;
    for (auto& row : rows) {
        for (int s = 0; s < samples; ++s) {
            // Mostly random, with runs of zero so the tRNS colour appears.
            const unsigned value = random() % 4 == 0 ? 0U : static_cast<unsigned>(random()) & top;
            // Sixteen-bit samples are stored high byte first, as PNG requires.
            if (kind.depth == 16) {
                row[static_cast<size_t>(2 * s)] = static_cast<png_byte>(value >> 8);
                row[static_cast<size_t>(2 * s + 1)] = static_cast<png_byte>(value);
            } else if (kind.depth == 8) {
                row[static_cast<size_t>(s)] = static_cast<png_byte>(value);
            } else {
                // Packed samples fill each byte from the highest bits down. At depth 2, per_byte
                // is 4 and samples shift by 6, 4, 2 and 0, so sample 5 goes into byte 1 at shift
                // 4.
                const int per_byte = 8 / kind.depth;
                const int shift = 8 - kind.depth * (s % per_byte + 1);
                row[static_cast<size_t>(s / per_byte)] |= static_cast<png_byte>(value << shift);
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    // png_write_image handles interlacing itself, writing every Adam7 pass from these full rows.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Every depth PNG allows for each colour type appears at least once, plus tRNS and interlaced
// variants.
const PngKind PNG_KINDS[] = {
    {"gray 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
    {"gray 2", PNG_COLOR_TYPE_GRAY, 2, false, false},
    {"gray 4", PNG_COLOR_TYPE_GRAY, 4, false, false},
    {"gray 8", PNG_COLOR_TYPE_GRAY, 8, false, false},
    {"gray 16", PNG_COLOR_TYPE_GRAY, 16, false, false},
    {"gray 8 tRNS", PNG_COLOR_TYPE_GRAY, 8, false, true},
    {"gray 16 tRNS", PNG_COLOR_TYPE_GRAY, 16, false, true},
    {"gray 2 interlaced", PNG_COLOR_TYPE_GRAY, 2, true, false},
    {"gray alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
    {"gray alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
    {"gray alpha 8 interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false},
    {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false},
    {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, false},
    {"rgb 8 tRNS", PNG_COLOR_TYPE_RGB, 8, false, true},
    {"rgb 16 tRNS", PNG_COLOR_TYPE_RGB, 16, false, true},
    {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false},
    {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
    {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
    {"rgba 16 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
    {"palette 4 tRNS", PNG_COLOR_TYPE_PALETTE, 4, false, true},
    {"palette 8 tRNS interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true},
};

// Every kind is encoded at three sizes, each with a new seed, and our decode must equal OpenCV's
// byte for byte. A decode failure stops the test with the reason our decoder gave.
TEST(ImageDecoders, EveryKindOfPngGivesOpenCvsPixels) {
    unsigned seed = 1;
    for (const auto& kind : PNG_KINDS) {
        // Odd sizes, so the last byte of a packed row is partly filled and every interlace pass
        // has its own width.
        for (const auto& [width, height] : {std::pair{37, 23}, {1, 1}, {5, 9}}) {
            const std::string png = png_of_kind(kind, width, height, seed++);
            std::string why;
            const cv::Mat ours = decode_png(png, why);
            ASSERT_FALSE(ours.empty()) << kind.name << ": " << why;
            // OpenCV keeps 16-bit samples; ours are scaled to 8 bits while decoding.
            cv::Mat expected = testing::decode_bytes(png);
            if (expected.depth() == CV_16U) {
                // Scaling by 1/257 maps 65535 to exactly 255, and convertTo rounds, so 4660
                // becomes 18. Our decoder must round the same way to match.
                expected.convertTo(expected, CV_MAKETYPE(CV_8U, expected.channels()), 1.0 / 257.0);
            }
            EXPECT_TRUE(same_pixels(ours, expected)) << kind.name << " " << width << "x" << height;
        }
    }
}

// --- JPEG files written through libjpeg ----------------------------------------------------

struct JpegKind {
    const char* name;
    int components; // 1 gray, 3 colour, 4 CMYK
    int quality;
    bool progressive;
    int restart_rows; // restart marker every this many MCU rows (0: none)
    bool full_chroma; // 4:4:4 instead of 4:2:0
};

// Encodes a width x height JPEG in memory. jpeg_mem_dest allocates the buffer, which is copied
// into the string and released with free.
std::string jpeg_of_kind(const JpegKind& kind, int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = kind.components;
    cinfo.in_color_space = kind.components == 1   ? JCS_GRAYSCALE
                           : kind.components == 4 ? JCS_CMYK
                                                  : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kind.quality, TRUE);
    if (kind.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    cinfo.restart_in_rows = kind.restart_rows;
    // For colour, libjpeg's defaults sample the first component at 2 x 2; setting it to 1 x 1
    // gives every component full resolution.
    if (kind.full_chroma) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Smooth gradients with noise: real content for the transform, not flat blocks.
    std::vector<JSAMPLE> row(static_cast<size_t>(width * kind.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < kind.components; ++c) {
                // For example, at x 30 of width 61, row 0, component 1: 30 * 255 / 61 = 125, plus
                // 60 gives 185. The noise then moves it by up to 20 either way before clamping to
                // 0..255.
                const int base = (x * 255 / width + y * 128 / height + c * 60) % 256;
                row[static_cast<size_t>(x * kind.components + c)] = static_cast<JSAMPLE>(
                    std::clamp(base + static_cast<int>(random() % 41) - 20, 0, 255));
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

// The file without its Huffman table segments (DHT), as motion-JPEG frames come: the decoder
// must use the standard tables.
std::string without_huffman_tables(const std::string& jpeg) {
    // Keeps the two start-of-image bytes and then walks the segments. Each segment is FF, a marker
    // byte and a big-endian length that counts itself but not the marker, so the next one starts 2
    // + length bytes on.
    std::string out = jpeg.substr(0, 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA) { // start of scan: the rest is entropy-coded data
            out += jpeg.substr(at);
            break;
        }
        const size_t length = static_cast<unsigned char>(jpeg[at + 2]) * 256U +
                              static_cast<unsigned char>(jpeg[at + 3]);
        // Huffman table segments (C4) are skipped, and every other segment is copied whole.
        if (marker != 0xC4) {
            out += jpeg.substr(at, 2 + length);
        }
        at += 2 + length;
    }
    return out;
}

// Each kind is encoded at three sizes, including 1 x 1 and a 3-row image, and must decode exactly
// as OpenCV decodes it.
TEST(ImageDecoders, EveryKindOfJpegGivesOpenCvsPixels) {
    const JpegKind kinds[] = {
        {"colour 4:2:0", 3, 90, false, 0, false},
        {"colour 4:4:4", 3, 95, false, 0, true},
        {"colour quality 5", 3, 5, false, 0, false},
        {"gray", 1, 85, false, 0, false},
        {"progressive colour", 3, 80, true, 0, false},
        {"progressive gray", 1, 80, true, 0, false},
        {"restart markers", 3, 75, false, 1, false},
        {"progressive with restart markers", 3, 75, true, 2, false},
        {"CMYK", 4, 90, false, 0, false},
        {"progressive CMYK", 4, 70, true, 0, false},
    };
    unsigned seed = 7;
    for (const auto& kind : kinds) {
        for (const auto& [width, height] : {std::pair{61, 47}, {1, 1}, {17, 3}}) {
            const std::string jpeg = jpeg_of_kind(kind, width, height, seed++);
            std::string why;
            const cv::Mat ours = decode_jpeg(jpeg, why);
            ASSERT_FALSE(ours.empty()) << kind.name << ": " << why;
            EXPECT_TRUE(same_pixels(ours, testing::decode_bytes(jpeg)))
                << kind.name << " " << width << "x" << height;
        }
    }
    // Baseline files written with the standard tables, then stripped of them.
    for (const auto& kind : {kinds[0], kinds[3]}) {
        const std::string jpeg = without_huffman_tables(jpeg_of_kind(kind, 40, 30, seed++));
        // The search also covers the entropy-coded data. There, an FF byte is followed only by 00
        // or a restart marker, so FF C4 anywhere could only be a DHT segment.
        ASSERT_EQ(jpeg.find("\xFF\xC4"), std::string::npos);
        std::string why;
        const cv::Mat ours = decode_jpeg(jpeg, why);
        ASSERT_FALSE(ours.empty()) << kind.name << ": " << why;
        EXPECT_TRUE(same_pixels(ours, testing::decode_bytes(jpeg))) << kind.name;
    }
}

// A progressive file whose last scan is sent `copies` more times before its end.
std::string with_repeated_last_scan(const std::string& jpeg, int copies) {
    // The bytes from the last start-of-scan up to the end marker, which are the final scan with
    // its header, are inserted copies times just before that marker.
    const size_t last_scan = jpeg.rfind("\xFF\xDA");
    const size_t end = jpeg.rfind("\xFF\xD9");
    std::string out = jpeg.substr(0, end);
    for (int i = 0; i < copies; ++i) {
        out += jpeg.substr(last_scan, end - last_scan);
    }
    return out + jpeg.substr(end);
}

TEST(ImageDecoders, JpegRepeatingItsScansIsRefusedPastFiveHundred) {
    // Twenty extra scans must decode like OpenCV. Six hundred extra push the file past 500 scans,
    // and the decoder returns an empty Mat with its reason in why.
    const std::string jpeg = jpeg_of_kind({"", 3, 80, true, 0, false}, 64, 48, 11);
    std::string why;
    // A few repeats decode as OpenCV decodes them; past 500 scans the file is refused.
    const std::string some = with_repeated_last_scan(jpeg, 20);
    const cv::Mat ours = decode_jpeg(some, why);
    ASSERT_FALSE(ours.empty()) << why;
    EXPECT_TRUE(same_pixels(ours, testing::decode_bytes(some)));
    EXPECT_TRUE(decode_jpeg(with_repeated_last_scan(jpeg, 600), why).empty());
    EXPECT_EQ(why, "more than 500 scans");
}

// --- odd chunks and damaged files ------------------------------------------------------------

std::string png_chunk(const std::string& type, const std::string& data, bool good_crc = true) {
    std::string chunk;
    // Flipping bits of the last byte, which in a PNG chunk belongs to the CRC, makes the checksum
    // wrong while the data stays intact.
    testing::detail::put_chunk(chunk, type, data);
    if (!good_crc) {
        chunk.back() = static_cast<char>(chunk.back() ^ 0x5A);
    }
    return chunk;
}

// samples/table_flop.png with four chunks that make libpng warn, after its header: a text
// chunk with a wrong checksum, a colour profile too short to hold one, an sRGB chunk with an
// unknown rendering intent and a gamma of zero.
std::string png_with_odd_chunks() {
    const std::string png = read_whole(FELTWISE_SOURCE_DIR "/samples/table_flop.png");
    // The signature is 8 bytes and the IHDR chunk is 4 + 4 + 13 + 4 = 25 bytes (length, type,
    // data, CRC), so the odd chunks go in at byte 33.
    const size_t after_header = 8 + 4 + 4 + 13 + 4;
    // Lengths are given explicitly because these strings hold NUL bytes, where the char-pointer
    // constructor would stop.
    return png.substr(0, after_header) + png_chunk("tEXt", std::string("Comment\0hi", 10), false) +
           png_chunk("iCCP", std::string("p\0\0x", 4)) + png_chunk("sRGB", "\x09") +
           png_chunk("gAMA", std::string(4, '\0')) + png.substr(after_header);
}

// Our decoder must skip past the odd chunks and give the pixels OpenCV reads from the unaltered
// file. local_analyzer then runs on both files: its standard output must match, and its standard
// error may hold only the timing line.
TEST(ImageDecoders, PngWithOddChunksReadsTheSameAndTheReaderPrintsOnlyItsTiming) {
    const std::string original = read_whole(FELTWISE_SOURCE_DIR "/samples/table_flop.png");
    const std::string odd = png_with_odd_chunks();
    std::string why;
    const cv::Mat ours = decode_png(odd, why);
    ASSERT_FALSE(ours.empty()) << why;
    EXPECT_TRUE(same_pixels(ours, testing::decode_bytes(original)));

    const std::string program = local_tables::program_path("local_analyzer");
    const TempDir dir;
    const std::string odd_path = dir.write("odd.png", odd);
    const auto plain =
        testing::run_process(program, {FELTWISE_SOURCE_DIR "/samples/table_flop.png"});
    const auto r = testing::run_process(program, {odd_path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    // "\n--- Completed in N ms ---\n" and nothing else.
    EXPECT_EQ(r.err.rfind("\n--- Completed in ", 0), 0U) << r.err;
    // The only newline after the first character is the last character, so the timing is a single
    // line.
    EXPECT_EQ(r.err.find('\n', 1), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 7), "ms ---\n") << r.err;
}

// Runs `work` in a child process whose standard output and error go into a pipe; returns what
// it printed and fails the test unless it exited normally with 0.
std::string printed_by_child(const std::function<void()>& work) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Buffered output is flushed before fork so the child does not inherit it and print it a
    // second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    // In the child, descriptors 1 and 2 both point at the pipe. _exit then ends the child without
    // running exit handlers or the test framework's teardown.
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        work();
        std::fflush(nullptr);
        _exit(0);
    }
    // The parent closes its write end so read returns 0 once the child is gone. Reading everything
    // before waitpid keeps a full pipe from blocking the child.
    close(pipe_ends[1]);
    std::string printed;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        printed.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash or nonzero exit inside work fails the test here, not only stray output.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return printed;
}

// Each file is encoded whole, then cut and damaged many ways. All variants are decoded in a child
// to prove nothing reaches standard output or error. They are then decoded again in this process
// to check that every refusal is an Error naming the file and not mentioning OpenCV.
TEST(ImageDecoders, DamagedFilesOfEveryFormatPrintNothing) {
    const cv::Mat shot = testing::test_screenshot(48, 32);
    cv::Mat bgra;
    cv::cvtColor(shot, bgra, cv::COLOR_BGR2BGRA);
    const auto palette = testing::striped_palette_image(40, 24);
    const struct {
        std::string name;
        std::string bytes;
    } files[] = {
        {"rgb.png", testing::encoded(shot, ".png")},
        {"bgra.png", testing::encoded(bgra, ".png")},
        {"palette interlaced.png",
         png_of_kind({"", PNG_COLOR_TYPE_PALETTE, 4, true, true}, 33, 21, 5)},
        {"gray alpha 16.png",
         png_of_kind({"", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false}, 20, 9, 6)},
        {"odd chunks.png", png_with_odd_chunks()},
        {"baseline.jpg", testing::encoded(shot, ".jpg")},
        {"progressive CMYK.jpg", jpeg_of_kind({"", 4, 70, true, 1, false}, 40, 24, 3)},
        {"restart gray.jpg", jpeg_of_kind({"", 1, 60, false, 1, false}, 40, 24, 4)},
        {"lossy.webp", testing::encoded(shot, ".webp")},
        {"bgr.bmp", testing::encoded(shot, ".bmp")},
        {"palette.gif", testing::gif_file(palette, 40, 24)},
    };
    // Every cut in the first 64 bytes and about a hundred after; every byte of the first 128
    // damaged three ways and about two hundred after.
    const auto cuts_and_damage = [](const std::string& bytes) {
        std::vector<std::string> variants;
        const size_t size = bytes.size();
        // Cuts go byte by byte below 64, then in steps of size / 97, at least 1; a 2000-byte file
        // steps by 20. Cut 0 gives empty input.
        for (size_t cut = 0; cut < size; cut += cut < 64 ? 1 : std::max<size_t>(1, size / 97)) {
            variants.push_back(bytes.substr(0, cut));
        }
        for (size_t at = 0; at < size; at += at < 128 ? 1 : std::max<size_t>(1, size / 211)) {
            // Each chosen byte is flipped three ways: all bits, the lowest bit, and the highest
            // bit.
            for (const unsigned char flip : {0xFF, 0x01, 0x80}) {
                std::string damaged = bytes;
                damaged[at] = static_cast<char>(damaged[at] ^ flip);
                variants.push_back(damaged);
            }
        }
        return variants;
    };
    const std::string printed = printed_by_child([&] {
        for (const auto& file : files) {
            for (const auto& bytes : cuts_and_damage(file.bytes)) {
                try {
                    // Errors are swallowed here; only printed output and the child's exit status
                    // matter.
                    decode_image_bytes(bytes, file.name);
                } catch (const Error&) {
                }
            }
        }
    });
    EXPECT_EQ(printed, "");
    // The same variants decoded in this process: every one is either decoded or refused in our
    // words, naming the file.
    for (const auto& file : files) {
        size_t our_refusals = 0;
        for (const auto& bytes : cuts_and_damage(file.bytes)) {
            try {
                const cv::Mat image = decode_image_bytes(bytes, file.name);
                EXPECT_FALSE(image.empty()) << file.name;
            } catch (const Error& error) {
                ++our_refusals;
                EXPECT_NE(std::string(error.what()).find(file.name), std::string::npos)
                    << error.what();
                EXPECT_EQ(std::string(error.what()).find("OpenCV"), std::string::npos)
                    << error.what();
            }
        }
        EXPECT_GT(our_refusals, 0U) << file.name; // every cut at the header is refused
    }
}

// bmp_for_opencv returns the bytes OpenCV may be given, or an empty string for a refused file, and
// webp_fits_opencv answers the same for WebP. Damaged headers must be refused by these checks
// instead of reaching OpenCV.
TEST(ImageDecoders, DamagedBmpAndWebpAreRefusedBeforeOpenCv) {
    const cv::Mat shot = testing::test_screenshot(16, 8);
    const std::string bmp = testing::encoded(shot, ".bmp");
    // Writes value little-endian at at, as BMP headers store it. Offsets 10, 14 and 30 are the
    // pixel data offset, the info header size and the compression field.
    const auto with_le32 = [](std::string bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
        }
        return bytes;
    };
    const struct {
        std::string name;
        std::string bytes;
        bool opencv_takes;
    } cases[] = {
        {"whole 24-bit", bmp, true},
        {"rows cut short", bmp.substr(0, bmp.size() - 10), false},
        {"header cut short", bmp.substr(0, 40), false},
        {"compression 7", with_le32(bmp, 30, 7), false},
        {"header size 0", with_le32(bmp, 14, 0), false},
        {"pixel offset past the end", with_le32(bmp, 10, 1 << 20), false},
        {"webp of 31 bytes", testing::encoded(shot, ".webp").substr(0, 31), false},
        {"whole webp", testing::encoded(shot, ".webp"), true},
    };
    for (const auto& c : cases) {
        // The case name decides which check applies.
        const bool webp = c.name.find("webp") != std::string::npos;
        const bool taken = webp ? webp_fits_opencv(c.bytes) : !bmp_for_opencv(c.bytes).empty();
        EXPECT_EQ(taken, c.opencv_takes) << c.name;
    }
    EXPECT_EQ(bmp_for_opencv(bmp), bmp); // a whole file is passed as it is
    EXPECT_TRUE(same_pixels(decode_image_bytes(bmp, "shot.bmp"), shot));

    // A run-length BMP (8 bits, RLE8) cut inside its runs is read with the lines it has.
    std::string rle = "BM" + std::string(12, '\0');
    // The 14-byte file header is "BM" and zeros; its file size and pixel offset are filled in
    // below. The 40-byte info header starts with its own size.
    std::string info(40, '\0');
    info[0] = 40;
    const auto put = [](std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
        }
    };
    put(info, 4, 8);  // width
    put(info, 8, 4);  // height (bottom up)
    info[12] = 1;     // planes
    info[14] = 8;     // bits a pixel
    put(info, 16, 1); // RLE8
    // The colour count sits at offset 32. The two palette entries follow, 4 bytes each: blue,
    // green, red and a zero.
    put(info, 32, 2); // two colours
    const std::string colours = std::string("\x10\x20\x30\0\xF0\xE0\xD0\0", 8);
    std::string runs;
    // Each line is one run of 8 pixels of index line % 2, followed by 00 00 for end of line. The
    // 00 01 after the last line ends the bitmap.
    for (int line = 0; line < 4; ++line) {
        runs += std::string("\x08", 1) + static_cast<char>(line % 2) + std::string("\0\0", 2);
    }
    runs += std::string("\0\x01", 2);
    rle += info + colours;
    // Pixel data starts after 14 + 40 + 8 = 62 bytes, and the whole file is 62 + 4 * 4 + 2 = 80
    // bytes.
    put(rle, 10, static_cast<uint32_t>(rle.size()));
    rle += runs;
    put(rle, 2, static_cast<uint32_t>(rle.size()));
    const cv::Mat whole = decode_image_bytes(rle, "runs.bmp");
    ASSERT_EQ(whole.size(), cv::Size(8, 4));
    EXPECT_TRUE(same_pixels(whole, testing::decode_bytes(rle)));
    // Every cut from the first run byte (62) up to byte 79 is decoded in its own child, and none
    // may print anything.
    for (size_t cut = rle.size() - runs.size(); cut < rle.size(); ++cut) {
        const std::string printed = printed_by_child([&] {
            try {
                decode_image_bytes(rle.substr(0, cut), "runs.bmp");
            } catch (const Error&) {
            }
        });
        EXPECT_EQ(printed, "") << "cut at " << cut;
    }
}

} // namespace
} // namespace feltwise::readers
