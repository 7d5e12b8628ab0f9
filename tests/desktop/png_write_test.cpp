// The temporary PNG of a calculation: written by libpng at the level asked, without row
// filters, decoding to exactly the captured pixels; a failure is our message and prints nothing.
#include "desktop/screen_grab.hpp"
#include "platform/errors.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

// The sample table with noise in its lower half, cut to an odd size: flat areas and pixels that
// compress badly, rows of a length that is no multiple of 4.
RgbImage captured_image() {
    // FELTWISE_SOURCE_DIR locates the sample in the source tree. The 1021 x 599 crop gives rows of
    // 3063 bytes, and OpenCV's BGR is turned into RgbImage's RGB order.
    const cv::Mat bgr = cv::imread(std::string(FELTWISE_SOURCE_DIR "/samples/table_flop.png"));
    cv::Mat rgb;
    cv::cvtColor(bgr(cv::Rect(0, 0, 1021, 599)), rgb, cv::COLOR_BGR2RGB);
    RgbImage image{rgb.cols, rgb.rows,
                   std::vector<std::uint8_t>(rgb.data, rgb.data + rgb.total() * 3)};
    // A fixed seed gives the same noise on every run; every seventh byte of the lower half is
    // replaced.
    std::mt19937 rng(18);
    for (std::size_t i = image.pixels.size() / 2; i < image.pixels.size(); i += 7) {
        image.pixels[i] = static_cast<std::uint8_t>(rng());
    }
    return image;
}

struct PngFile {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    std::string idat; // every IDAT chunk's data, in order
};

// Reads the four bytes at `at` as a big-endian unsigned value, the byte order PNG uses for lengths
// and sizes.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// Walks the chunks after the 8-byte signature; each is a 4-byte length, a 4-byte type, the data
// and a 4-byte CRC, hence the step of 12 + length. In IHDR, width and height sit at 0 and 4, bit
// depth at 8, colour type at 9 and interlace at 12. IDAT data is joined because one zlib stream
// may span several chunks, and the walk ends when fewer than 12 bytes remain.
PngFile chunks_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PngFile file;
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = be32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        if (type == "IHDR") {
            file.width = be32(data, 0);
            file.height = be32(data, 4);
            file.bit_depth = static_cast<unsigned char>(data[8]);
            file.colour_type = static_cast<unsigned char>(data[9]);
            file.interlace = static_cast<unsigned char>(data[12]);
        } else if (type == "IDAT") {
            file.idat += data;
        }
        at += 12 + length;
    }
    return file;
}

TEST(TemporaryPng, DecodesToTheCapturedPixelsWithoutRowFilters) {
    const RgbImage image = captured_image();
    feltwise::testing::TempDir dir;
    const fs::path path = fs::path(dir.path()) / "capture.png";
    // Level 1 is written first, and the zlib header check below relies on it.
    write_png(image, path, 1);

    // The decoded file is the capture, pixel for pixel.
    const cv::Mat decoded = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    // IMREAD_UNCHANGED keeps the stored channel count, so a file with alpha or in grey fails this
    // type check.
    ASSERT_EQ(decoded.type(), CV_8UC3);
    ASSERT_EQ(decoded.cols, image.width);
    ASSERT_EQ(decoded.rows, image.height);
    cv::Mat rgb;
    cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), rgb.data));

    // 8-bit RGB, not interlaced, zlib's fastest level, and every row without a filter.
    const PngFile file = chunks_of(path);
    EXPECT_EQ(file.width, static_cast<std::uint32_t>(image.width));
    EXPECT_EQ(file.height, static_cast<std::uint32_t>(image.height));
    EXPECT_EQ(file.bit_depth, 8);
    EXPECT_EQ(file.colour_type, 2);
    EXPECT_EQ(file.interlace, 0);
    ASSERT_GE(file.idat.size(), 2u);
    // The top two bits of the second zlib header byte are FLEVEL, and 0 marks the fastest
    // compression.
    EXPECT_EQ(static_cast<unsigned char>(file.idat[1]) >> 6, 0) << "FLEVEL of the zlib header";
    // An unfiltered row is one filter-type byte followed by width x 3 pixel bytes: 1 + 3063 = 3064
    // here.
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3 + 1;
    std::string raw(stride * image.height, '\0');
    uLongf raw_size = raw.size();
    // The buffer has the exact size; raw_size coming back equal shows that no byte is missing.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                         reinterpret_cast<const Bytef*>(file.idat.data()), file.idat.size()),
              Z_OK);
    ASSERT_EQ(raw_size, raw.size());
    for (int y = 0; y < image.height; ++y) {
        // Filter type 0 is None, so the rest of the row must equal the captured row.
        ASSERT_EQ(raw[stride * y], 0) << "row " << y << " has a filter";
        ASSERT_EQ(raw.compare(stride * y + 1, stride - 1,
                              reinterpret_cast<const char*>(image.pixels.data()) + (stride - 1) * y,
                              stride - 1),
                  0)
            << "row " << y;
    }

    // A higher level packs the same pixels tighter.
    const fs::path tight = fs::path(dir.path()) / "tight.png";
    // Level 9 must give a smaller file that decodes to the same pixels as the level 1 file, with a
    // largest difference of 0.
    write_png(image, tight, 9);
    EXPECT_LT(fs::file_size(tight), fs::file_size(path));
    EXPECT_EQ(cv::norm(cv::imread(tight.string()), decoded, cv::NORM_INF), 0);
}

TEST(TemporaryPng, FailuresAreOurMessagesAndPrintNothing) {
    const RgbImage image = captured_image();
    feltwise::testing::TempDir dir;
    // A missing folder gives the system's error text after the path; /dev/full fails when written;
    // no pixels, or fewer than 4 x 4 x 3 = 48 bytes, count as an empty image.
    const struct {
        fs::path path;
        RgbImage image;
        std::string message;
    } cases[] = {
        {fs::path(dir.path()) / "no-such-folder" / "x.png", image,
         "Could not write " + dir.path() + "/no-such-folder/x.png: No such file or directory"},
        {"/dev/full", image, "Could not write /dev/full: "},
        {fs::path(dir.path()) / "empty.png", RgbImage{}, "The captured image is empty."},
        {fs::path(dir.path()) / "short.png", RgbImage{4, 4, std::vector<std::uint8_t>(10)},
         "The captured image is empty."},
    };
    // stderr is captured around each write, so any output from the writer fails the case.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        std::string message;
        try {
            write_png(c.image, c.path, 1);
        } catch (const RuntimeError& e) {
            message = e.what();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.path;
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.path;
        // A non-empty message also shows that RuntimeError was thrown, since otherwise message
        // stays empty.
        EXPECT_GT(message.size(), 0u) << c.path;
    }
}

} // namespace
} // namespace feltwise::desktop
