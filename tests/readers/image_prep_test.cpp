/*
 * Exercises the image-preparation readers: resizing into a bounding box, the Lanczos resampler,
 * decoding to BGRA or native channels, size and memory limits read from headers, conversion to
 * 8-bit BGR, and base64 PNG encoding. Inputs come from the test image writers (palette PNG, giflib
 * GIF, OpenCV encodings) or from hand-built headers that hold no pixels. Each file is written into
 * a TempDir so the decoders read it by path. The oversize tests check the exact InputError text.
 * Failure tests expect a RuntimeError that names the path and never mentions OpenCV.
 */
#include "Image2-Json/image_prep.hpp"

#include "platform/base64.hpp"
#include "platform/errors.hpp"
#include "tests/readers/image_files.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

namespace feltwise::readers {
namespace {

using testing::TempDir;

struct SizeCase {
    int w, h;
    int expected_w, expected_h;
};

// The cases imply a 1600x1200 box and truncated dimensions. For 1601x1201, height limits
// (1200/1201 < 1600/1601), so the width becomes 1601*1200/1201 = 1599.67, which truncates to 1599.
// For 40000x3 the height 3*1600/40000 = 0.12 truncates to zero and is kept at one row.
TEST(ResizeIfNeeded, ScalesToTheTruncatedSizes) {
    const SizeCase cases[] = {
        {1920, 1080, 1600, 900}, // width limits
        {2156, 1000, 1599, 742}, // 2156 * (1600 / 2156) comes out just below 1600
        {1000, 3000, 400, 1200}, // height limits
        {1601, 1201, 1599, 1200}, {3200, 2400, 1600, 1200}, {1601, 100, 1600, 99},
        {40000, 3, 1600, 1}, // a height that would truncate to zero keeps one row
    };
    for (const auto& c : cases) {
        // The fill colour is arbitrary; the loop checks only dimensions and that the type passes
        // through unchanged.
        const cv::Mat image(c.h, c.w, CV_8UC3, cv::Scalar(10, 20, 30));
        const cv::Mat resized = resize_if_needed(image);
        EXPECT_EQ(resized.cols, c.expected_w) << c.w << "x" << c.h;
        EXPECT_EQ(resized.rows, c.expected_h) << c.w << "x" << c.h;
        EXPECT_EQ(resized.type(), image.type());
    }
}

// Each size already fits the box, 1600x1200 exactly included. The expected result shares the
// input's buffer instead of being resampled.
TEST(ResizeIfNeeded, ReturnsAnImageThatFitsItself) {
    for (const auto& size : {cv::Size(1600, 1200), cv::Size(1600, 10), cv::Size(5, 1200),
                             cv::Size(1, 1), cv::Size(800, 600)}) {
        const cv::Mat image(size, CV_8UC4, cv::Scalar(1, 2, 3, 4));
        const cv::Mat same = resize_if_needed(image);
        // Comparing data pointers is what proves no copy was made; equal pixels alone would not
        // show that.
        EXPECT_EQ(same.data, image.data) << size; // the same pixels, not a resampled copy
        EXPECT_EQ(same.size(), image.size());
    }
}

// A one-pixel checkerboard holds only detail above what a third of the size can show; an
// antialiasing filter turns it into flat mid-gray, a fixed-width kernel into moire.
TEST(LanczosResize, FineCheckerboardShrunkToAThirdIsEvenGray) {
    // (x + y) % 2 alternates 255 and 0 in both directions, so every 3x3 block averages about
    // 127.5.
    cv::Mat board(300, 300, CV_8UC1);
    for (int y = 0; y < board.rows; ++y) {
        for (int x = 0; x < board.cols; ++x) {
            board.at<uchar>(y, x) = (x + y) % 2 == 0 ? 255 : 0;
        }
    }
    const cv::Mat small = lanczos_resize(board, cv::Size(100, 100));
    ASSERT_EQ(small.size(), cv::Size(100, 100));
    double lo = 0;
    double hi = 0;
    // Away from the border, where the kernel is cut off and renormalised.
    cv::minMaxLoc(small(cv::Rect(3, 3, 94, 94)), &lo, &hi);
    // 126..129 brackets the ideal 127.5 with a little rounding slack.
    EXPECT_GE(lo, 126.0);
    EXPECT_LE(hi, 129.0);
    // Border pixels get a looser 120..135 band, since a truncated kernel leaves some ripple there.
    cv::minMaxLoc(small, &lo, &hi);
    EXPECT_GE(lo, 120.0);
    EXPECT_LE(hi, 135.0);
}

TEST(LanczosResize, KeepsFlatColourAndFollowsARamp) {
    const cv::Mat flat(1080, 1920, CV_8UC3, cv::Scalar(10, 200, 77));
    const cv::Mat small = lanczos_resize(flat, cv::Size(1600, 900));
    // NORM_INF of zero means no channel of any pixel moved by even one level.
    EXPECT_EQ(cv::norm(small, cv::Mat(900, 1600, CV_8UC3, cv::Scalar(10, 200, 77)), cv::NORM_INF),
              0.0);

    // Halving a ramp of one level a pixel: output pixel x covers source pixels 2x and 2x+1.
    cv::Mat ramp(4, 256, CV_8UC1);
    for (int x = 0; x < 256; ++x) {
        // Every row holds the same ramp, so column x has value x; row 1 is sampled below to avoid
        // the top edge.
        ramp.col(x).setTo(x);
    }
    const cv::Mat half = lanczos_resize(ramp, cv::Size(128, 4));
    // Columns 4..123 keep the kernel clear of both ends. Output x should average source 2x and
    // 2x+1, e.g. x=10 gives 20.5, within 1.0.
    for (int x = 4; x < 124; ++x) {
        EXPECT_NEAR(half.at<uchar>(1, x), 2 * x + 0.5, 1.0) << x;
    }

    // Enlarging keeps flat colour too, and the kernel stays three pixels wide.
    const cv::Mat tiny(10, 10, CV_8UC3, cv::Scalar(1, 128, 254));
    // 10x10 to 37x23 enlarges by unequal factors on each axis; flat input must still come out
    // exactly flat.
    const cv::Mat big = lanczos_resize(tiny, cv::Size(37, 23));
    EXPECT_EQ(cv::norm(big, cv::Mat(23, 37, CV_8UC3, cv::Scalar(1, 128, 254)), cv::NORM_INF), 0.0);
}

TEST(LanczosResize, TransparentPixelsDoNotBleedColour) {
    // Left half fully transparent red, right half opaque green.
    cv::Mat image(200, 400, CV_8UC4, cv::Scalar(0, 0, 255, 0));
    // Only the right half is opaque green; the left keeps transparent red, whose colour must not
    // leak through the alpha edge.
    image(cv::Rect(200, 0, 200, 200)).setTo(cv::Scalar(0, 255, 0, 255));
    const cv::Mat small = lanczos_resize(image, cv::Size(100, 50));
    int partly_opaque = 0;
    for (int x = 0; x < small.cols; ++x) {
        const auto px = small.at<cv::Vec4b>(25, x);
        // Fully transparent output pixels carry no meaningful colour, so they are skipped.
        if (px[3] == 0) {
            continue;
        }
        ++partly_opaque;
        EXPECT_LE(px[2], 1) << "red bled into x=" << x;
        // At very low alpha, rounding can pull green down, so green is only required above alpha
        // 8.
        if (px[3] > 8) {
            EXPECT_GE(px[1], 250) << "green lost at x=" << x;
        }
    }
    // About half of the 100 output columns lie in the opaque half, plus a few in the transition.
    EXPECT_GT(partly_opaque, 50);
    // Output x=10 comes from about source column 40, which is wholly transparent. Output x=90
    // comes from about column 360, which is wholly opaque.
    EXPECT_EQ(small.at<cv::Vec4b>(25, 10)[3], 0);
    EXPECT_EQ(small.at<cv::Vec4b>(25, 90)[3], 255);
}

TEST(LanczosResize, KeepsSixteenBitDepth) {
    const cv::Mat deep(1300, 1700, CV_16UC3, cv::Scalar(40000, 1000, 65535));
    // 1700x1300 is height-limited (1200/1300 < 1600/1700), so the width is 1700*1200/1300 =
    // 1569.2, which truncates to 1569.
    const cv::Mat small = resize_if_needed(deep);
    EXPECT_EQ(small.type(), CV_16UC3);
    EXPECT_EQ(small.size(), cv::Size(1569, 1200));
    EXPECT_EQ(cv::norm(small, cv::Mat(small.size(), CV_16UC3, cv::Scalar(40000, 1000, 65535)),
                       cv::NORM_INF),
              0.0);
}

TEST(DecodeImage, PalettePngAndGifBecomeBgra) {
    const TempDir dir;
    auto picture = testing::striped_palette_image(30, 12);
    const std::string opaque_png = dir.write("opaque.png", testing::palette_png(picture));
    // Only palette index 3, the top-left 4x4 corner, becomes fully transparent. The GIF below uses
    // 3 as its transparent index too.
    picture.alpha = {255, 255, 255, 0}; // index 3 transparent
    const std::string clear_png = dir.write("clear.png", testing::palette_png(picture));
    const std::string gif = dir.write("table.gif", testing::gif_file(picture, 30, 12, 0, 0, 3));

    for (const auto& path : {opaque_png, clear_png, gif}) {
        const cv::Mat image = decode_image(path);
        ASSERT_EQ(image.type(), CV_8UC4) << path;
        ASSERT_EQ(image.size(), cv::Size(30, 12)) << path;
        // Stripe colours in BGRA order.
        EXPECT_EQ(image.at<cv::Vec4b>(6, 5), cv::Vec4b(40, 30, 200, 255)) << path;
        EXPECT_EQ(image.at<cv::Vec4b>(6, 15), cv::Vec4b(60, 180, 20, 255)) << path;
        EXPECT_EQ(image.at<cv::Vec4b>(6, 25), cv::Vec4b(220, 20, 10, 255)) << path;
        const uchar corner_alpha = image.at<cv::Vec4b>(1, 1)[3];
        // Only the PNG without tRNS keeps the corner opaque; the tRNS PNG and the GIF both clear
        // it.
        EXPECT_EQ(corner_alpha, path == opaque_png ? 255 : 0) << path;
    }
}

TEST(DecodeImage, InterlacedGifComesBackInRowOrder) {
    const TempDir dir;
    testing::PaletteImage rows;
    rows.width = 5;
    rows.height = 19;
    // Palette entry i is red i*10, and row y uses index y. After decoding, each row's red channel
    // identifies which source row landed there.
    for (int i = 0; i < 19; ++i) {
        rows.palette.push_back({static_cast<uint8_t>(i * 10), 0, 0});
    }
    for (int y = 0; y < rows.height; ++y) {
        rows.indices.insert(rows.indices.end(), 5, static_cast<uint8_t>(y));
    }
    // 19 rows span all four interlace passes and end partway through one, so any deinterlacing
    // error shows up as a wrong red value.
    const cv::Mat image =
        decode_image(dir.write("rows.gif", testing::gif_file(rows, 5, 19, 0, 0, -1, true)));
    ASSERT_EQ(image.size(), cv::Size(5, 19));
    for (int y = 0; y < rows.height; ++y) {
        EXPECT_EQ(image.at<cv::Vec4b>(y, 2), cv::Vec4b(0, 0, static_cast<uchar>(y * 10), 255)) << y;
    }
}

TEST(DecodeImage, GifFrameSitsOnItsLogicalScreen) {
    const TempDir dir;
    const auto picture = testing::striped_palette_image(12, 6);
    // A 12x6 frame at (5, 3) on a 20x10 screen. The decoded image takes the screen size, and
    // uncovered pixels are transparent.
    const std::string gif = dir.write("offset.gif", testing::gif_file(picture, 20, 10, 5, 3));
    const cv::Mat image = decode_image(gif);
    ASSERT_EQ(image.size(), cv::Size(20, 10));
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0)[3], 0);                          // outside the frame
    EXPECT_EQ(image.at<cv::Vec4b>(3, 5), cv::Vec4b(250, 250, 250, 255)); // frame's (0, 0)
    // Frame pixel (11, 5) lands at screen column 16, row 8. Its stripe index is 11*3/12 = 2, which
    // is blue.
    EXPECT_EQ(image.at<cv::Vec4b>(8, 16), cv::Vec4b(220, 20, 10, 255));  // frame's (11, 5)
    // Row 9 lies below the frame, which covers rows 3..8.
    EXPECT_EQ(image.at<cv::Vec4b>(9, 16)[3], 0);
}

TEST(DecodeImage, OtherImagesKeepTheirChannels) {
    const TempDir dir;
    const cv::Mat colour = testing::test_screenshot(64, 48);
    cv::Mat gray(20, 30, CV_8UC1, cv::Scalar(77));
    cv::Mat bgra(20, 30, CV_8UC4, cv::Scalar(1, 2, 3, 100));
    struct Case {
        std::string name;
        cv::Mat image;
        int channels;
    };
    // JPEG and WebP are lossy, so only channel count, size and 8-bit depth are checked, not pixel
    // values.
    const Case cases[] = {
        {"shot.png", colour, 3}, {"shot.jpg", colour, 3}, {"shot.webp", colour, 3},
        {"gray.png", gray, 1},   {"bgra.png", bgra, 4},
    };
    for (const auto& c : cases) {
        const auto dot = c.name.rfind('.');
        // The extension, including its dot, chooses OpenCV's encoder and also names the file.
        const std::string path = dir.write(c.name, testing::encoded(c.image, c.name.substr(dot)));
        const cv::Mat image = decode_image(path);
        EXPECT_EQ(image.channels(), c.channels) << c.name;
        EXPECT_EQ(image.size(), c.image.size()) << c.name;
        EXPECT_EQ(image.depth(), CV_8U) << c.name;
    }
}

TEST(DecodeImage, FailsNamingTheFile) {
    const TempDir dir;
    const std::string missing = dir.path() + "/missing.png";
    const std::string text = dir.write("notes.png", "these are not pixels");
    const std::string empty = dir.write("empty.png", "");
    const std::string broken_gif = dir.write("broken.gif", "GIF89a\x10\x00");
    // A TIFF (five channels would end in OpenCV's own text) is not a format we read.
    const std::string tiff = dir.write("shot.tiff", std::string("II*\0\x08\0\0\0", 8));
    // Neither is a grey-plus-alpha PAM (OpenCV's own text as well).
    const std::string pam = dir.write("shot.pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\n"
                                                  "TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
                                                      std::string(8, '\x7f'));
    // The directory path itself is also an input that must fail. Each case must raise a
    // RuntimeError naming the path.
    for (const auto& path : {missing, text, empty, broken_gif, tiff, pam, dir.path()}) {
        try {
            decode_image(path);
            ADD_FAILURE() << "decoded " << path;
        } catch (const RuntimeError& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("OpenCV"), std::string::npos);
        }
        // For these unreadable inputs, read_bgr_image returns an empty Mat instead of throwing.
        EXPECT_TRUE(read_bgr_image(path).empty()) << path;
    }
}

// Byte-order helpers for hand-built headers: PNG and JPEG store big-endian fields, while GIF and
// WebP store little-endian ones.
std::string le16(int v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
std::string be16(int v) {
    return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string le24(int v) {
    return le16(v & 0xFFFF) + static_cast<char>(v >> 16 & 0xFF);
}
std::string be32(uint32_t v) {
    return be16(static_cast<int>(v >> 16)) + be16(static_cast<int>(v & 0xFFFF));
}

TEST(DecodeImage, RefusesOversizeImagesFromTheHeaderBeforeDecoding) {
    const TempDir dir;
    // Headers only: the pixels are never reached.
    const auto png = [](uint32_t w, uint32_t h) {
        return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
               std::string("\x08\x02\0\0\0", 5) + be32(0);
    };
    // In the SOF0 segment, height comes before width, so 20000 then 30000 must be reported as
    // 30000x20000.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + be16(16) + std::string(14, '\0') +
                             std::string("\xFF\xC0", 2) + be16(17) + "\x08" + be16(20000) +
                             be16(30000) + std::string(12, '\0');
    // VP8X stores canvas width and height minus one in 24 bits, so 9999 and 999 mean 10000x1000.
    const std::string webp = "RIFF" + std::string(4, '\0') + "WEBPVP8X" + le16(10) + le16(0) +
                             std::string(4, '\0') + le24(9999) + le24(999);
    // A 10x10 screen whose first frame claims 40000x40000 pixels.
    const std::string gif_frame = "GIF89a" + le16(10) + le16(10) + std::string("\x80\0\0", 3) +
                                  std::string(6, '\0') + "," + le16(0) + le16(0) + le16(40000) +
                                  le16(40000) + std::string("\0\x02\0;", 4);
    const struct {
        std::string name;
        std::string bytes;
        std::string says;
    } cases[] = {
        {"big.png", png(20000, 20000), "is 20000x20000 pixels"},
        {"huge.png", png(100000, 100000), "is 100000x100000 pixels"},
        {"wide.png", png(8193, 10), "is 8193x10 pixels"},
        {"big.jpg", jpeg, "is 30000x20000 pixels"},
        {"big.webp", webp, "is 10000x1000 pixels"},
        {"screen.gif", testing::gif_file(testing::striped_palette_image(4, 4), 65535, 65535),
         "is 65535x65535 pixels"},
        {"frame.gif", gif_frame, "has a 40000x40000 frame"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.bytes);
        // Both readers must throw the same InputError text for oversize input, unlike the
        // unreadable files above, where read_bgr_image returns empty.
        for (const bool local : {false, true}) {
            try {
                local ? read_bgr_image(path) : decode_image(path);
                ADD_FAILURE() << "decoded " << c.name;
            } catch (const InputError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "Image " + path + " " + c.says + "; the largest accepted is 8192x8192.")
                    << error.what();
            }
        }
    }
    // The largest accepted size still decodes.
    const cv::Mat edge(8192, 4, CV_8UC3, cv::Scalar(9, 8, 7));
    // 8192 rows, the inclusive limit, still decode.
    EXPECT_EQ(decode_image(dir.write("edge.png", testing::encoded(edge, ".png"))).rows, 8192);
}

TEST(DecodeImage, CountsDecodedBytesAndScalesSixteenBitSamples) {
    const TempDir dir;
    // A PNG header of the given colour type and depth, with a tRNS chunk when asked; no pixels.
    const auto png = [](uint32_t w, uint32_t h, char depth, char type, bool transparency) {
        std::string bytes =
            std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h);
        bytes += depth;
        bytes += type;
        bytes += std::string(3, '\0') + be32(0);
        if (transparency) {
            // A six-byte tRNS adds an alpha channel to an RGB count: 8192*4500 goes from 3 to 4
            // bytes a pixel.
            bytes += be32(6) + "tRNS" + std::string(6, '\0') + be32(0);
        }
        return bytes + be32(0) + "IDAT" + be32(0);
    };
    const struct {
        const char* name;
        std::string bytes;
        long long decoded;
    } cases[] = {
        // The all-zero 16-bit RGBA upload: a quarter of a GiB of pixels from half a megabyte.
        {"rgba16.png", png(8192, 8192, 16, 6, false), 8192LL * 8192 * 4},
        {"gray16.png", png(8192, 8192, 16, 0, false), 8192LL * 8192},
        {"rgb8.png", png(8192, 4500, 8, 2, false), 8192LL * 4500 * 3},
        {"rgb8-trns.png", png(8192, 4500, 8, 2, true), 8192LL * 4500 * 4},
        {"palette.png", png(6000, 6000, 8, 3, false), 6000LL * 6000 * 4},
        {"8k-rgba.png", png(7680, 4320, 8, 6, false), 7680LL * 4320 * 4},
    };
    for (const auto& c : cases) {
        const auto format = sniff_image(c.bytes);
        ASSERT_TRUE(format) << c.name;
        // Against the 128 MiB the message names (134,217,728 bytes), RGB8 at 110,592,000 and 8K
        // RGBA at 132,710,400 pass. Palette at 144,000,000 and RGB8 with tRNS at 147,456,000 are
        // refused.
        EXPECT_EQ(decoded_bytes(*format, c.bytes), c.decoded) << c.name;
        const std::string path = dir.write(c.name, c.bytes);
        const bool over = c.decoded > MAX_DECODED_BYTES;
        try {
            decode_image(path);
            ADD_FAILURE() << "decoded " << c.name;
        } catch (const InputError& error) {
            EXPECT_TRUE(over) << error.what();
            EXPECT_EQ(std::string(error.what()),
                      "Image " + path + " is " + std::to_string(format->width) + "x" +
                          std::to_string(format->height) + " pixels that take " +
                          std::to_string(c.decoded >> 20) +
                          " MiB decoded; the most accepted is 128 MiB.");
        } catch (const RuntimeError& error) {
            // Within the limit the header passes, and the missing pixels fail the decoding.
            EXPECT_FALSE(over) << error.what();
        }
    }

    // Sixteen-bit samples come back as eight, rounded (v * 255 / 65535).
    const cv::Mat deep(9, 7, CV_16UC3, cv::Scalar(40000, 1000, 65535));
    const cv::Mat image = decode_image(dir.write("deep.png", testing::encoded(deep, ".png")));
    EXPECT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(image, cv::Mat(deep.size(), CV_8UC3, cv::Scalar(156, 4, 255)), cv::NORM_INF),
              0.0);
}

TEST(ReadBgrImage, EveryFormatGivesEightBitBgrLikeTheVisionPath) {
    const TempDir dir;
    const auto picture = testing::striped_palette_image(30, 12);
    const std::string gif = dir.write("table.gif", testing::gif_file(picture, 30, 12));
    const cv::Mat bgra = decode_image(gif);
    const cv::Mat bgr = read_bgr_image(gif);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    ASSERT_EQ(bgr.size(), bgra.size());
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const auto a = bgra.at<cv::Vec4b>(y, x);
            // The BGR result must match the BGRA decode with alpha dropped, pixel by pixel.
            EXPECT_EQ(bgr.at<cv::Vec3b>(y, x), cv::Vec3b(a[0], a[1], a[2]));
        }
    }
    const cv::Mat colour = testing::test_screenshot(64, 48);
    const cv::Mat gray(20, 30, CV_8UC1, cv::Scalar(77));
    const cv::Mat png_colour = read_bgr_image(dir.write("c.png", testing::encoded(colour, ".png")));
    // PNG is lossless, so the round trip must reproduce the test pattern exactly.
    EXPECT_EQ(cv::norm(png_colour, colour, cv::NORM_INF), 0.0);
    const cv::Mat png_gray = read_bgr_image(dir.write("g.png", testing::encoded(gray, ".png")));
    ASSERT_EQ(png_gray.type(), CV_8UC3);
    // A single gray channel is copied into all three BGR channels.
    EXPECT_EQ(png_gray.at<cv::Vec3b>(3, 3), cv::Vec3b(77, 77, 77));
}

TEST(EncodeImage, GivesBase64OfAPngOfThePreparedImage) {
    const TempDir dir;
    const std::string jpeg =
        dir.write("big.jpg", testing::encoded(testing::test_screenshot(1920, 1080), ".jpg"));
    // 1920x1080 must come back as 1600x900 and PNG whatever the input format, as unwrapped base64.
    const auto [data, media_type] = encode_image(jpeg);
    EXPECT_EQ(media_type, "image/png");
    // No line breaks or spaces may appear anywhere in the base64 text.
    EXPECT_EQ(data.find_first_of("\r\n "), std::string::npos);
    const std::string png = base64_decode(data);
    ASSERT_GT(png.size(), 8U);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const cv::Mat decoded = testing::decode_bytes(png);
    EXPECT_EQ(decoded.size(), cv::Size(1600, 900));
    EXPECT_EQ(decoded.channels(), 3);
}

} // namespace
} // namespace feltwise::readers
