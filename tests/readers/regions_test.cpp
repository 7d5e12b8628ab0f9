/*
 * Checks how named table regions become pixel areas and how the table_regions command draws them.
 * region_spec and region_bounds turn a region name and a window size into left, top, right and
 * bottom bounds, and get_region_pixels cuts that area from an image as a view that shares its
 * pixels. Unknown names raise InputError, and default_calibration_path names the overlay file. The
 * command is run as a separate process on a plain 400x300 image, covering usage, outline colours,
 * the default output name and read and write errors.
 */
#include "Image2-Json/table_regions.hpp"

#include "platform/errors.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace feltwise::readers {
namespace {

using feltwise::testing::program_path;
using feltwise::testing::run_process;
using feltwise::testing::TempDir;

// Bounds are fraction times size, truncated rather than rounded: at 100x100 the hero bottom-right
// product 0.57 x 100 comes out as 56.99999999999999 and must give 56, not 57. A zero-sized window
// gives all-zero bounds.
TEST(RegionBounds, TruncatedProductsOnCommonSizes) {
    struct Case {
        int width, height;
        const char* region;
        RegionBounds expected;
    };
    const Case cases[] = {
        {1920, 1080, "hero_cards", {806, 712, 1094, 885}},
        {1920, 1080, "board_cards", {537, 324, 1382, 594}},
        {1920, 1080, "best_hand", {1248, 950, 1920, 1026}},
        {100, 100, "hero_cards", {42, 66, 56, 82}}, // 100 x 0.57 is 56.99999999999999
        {1600, 1200, "hero_cards", {672, 792, 911, 983}},
        {1600, 1200, "hero_stack", {608, 983, 992, 1104}},
        {0, 0, "pot_text", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Each edge is checked on its own, so a failure names the edge that moved.
        const RegionBounds b = region_bounds(region_spec(c.region), c.width, c.height);
        EXPECT_EQ(b.left, c.expected.left) << c.region << " " << c.width;
        EXPECT_EQ(b.top, c.expected.top) << c.region << " " << c.width;
        EXPECT_EQ(b.right, c.expected.right) << c.region << " " << c.width;
        EXPECT_EQ(b.bottom, c.expected.bottom) << c.region << " " << c.width;
    }
}

// right and bottom are one past the last pixel: the 1920x1080 hero_cards bounds {806, 712, 1094,
// 885} give 288 columns and 173 rows.
TEST(RegionPixels, ViewSharesPixelsAndKeepsChannels) {
    cv::Mat bgr(1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat hero = get_region_pixels(bgr, "hero_cards");
    EXPECT_EQ(hero.cols, 1093 - 806 + 1);
    EXPECT_EQ(hero.rows, 884 - 712 + 1);
    EXPECT_EQ(hero.channels(), 3);
    // The region begins at the source's own pixel, so it is a view. The write to bgr just below
    // shows through hero without any copy.
    EXPECT_EQ(hero.data, bgr.ptr(712, 806));
    bgr.at<cv::Vec3b>(712, 806) = {9, 9, 9};
    EXPECT_EQ(hero.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));

    const cv::Mat gray(100, 100, CV_8UC1, cv::Scalar(7));
    const cv::Mat small = get_region_pixels(gray, "hero_cards");
    EXPECT_EQ(small.channels(), 1);
    // From the 100x100 bounds {42, 66, 56, 82}: 56 - 42 columns and 82 - 66 rows.
    EXPECT_EQ(small.cols, 14); // columns 42 to 55
    EXPECT_EQ(small.rows, 16); // rows 66 to 81
}

// At 1600x1200 hero_cards ends at bottom 983 and hero_stack starts at top 983. Because bottom is
// exclusive, the last hero row is 982 and no row belongs to both.
TEST(RegionPixels, HeroCardsAndHeroStackMeetWithoutOverlap) {
    const cv::Mat image(1200, 1600, CV_8UC1, cv::Scalar(0));
    const cv::Mat hero = get_region_pixels(image, "hero_cards");
    const cv::Mat stack = get_region_pixels(image, "hero_stack");
    EXPECT_EQ(hero.data, image.ptr(792, 672));
    EXPECT_EQ(hero.rows, 983 - 792); // last row 982
    EXPECT_EQ(stack.data, image.ptr(983, 608));
}

TEST(RegionPixels, EmptyImagesGiveEmptyRegions) {
    // A null Mat, a zero-row Mat and a 1x1 image must each give an empty region for every entry of
    // REGIONS.
    for (const cv::Mat& image : {cv::Mat(), cv::Mat(0, 50, CV_8UC3), cv::Mat(1, 1, CV_8UC3)}) {
        for (const auto& spec : REGIONS) {
            const cv::Mat region = get_region_pixels(image, spec.name);
            EXPECT_TRUE(region.empty()) << spec.name << " " << image.rows;
        }
    }
}

TEST(RegionPixels, UnknownNameListsTheTableInOrder) {
    const cv::Mat image(10, 10, CV_8UC3);
    try {
        get_region_pixels(image, "felt");
        FAIL() << "no error";
    } catch (const InputError& e) {
        // The message quotes the bad name and lists every known name in REGIONS order.
        EXPECT_STREQ(e.what(), "Unknown region: 'felt'. Available: ['hero_cards', 'board_cards', "
                               "'pot_text', 'hero_stack', 'hand_id', 'best_hand']");
    }
}

// "_calibrated" goes before the last extension of the file name only. Dots in a directory
// ("dir.v2") are not taken as one, a name without an extension gets ".png", and "a.b.png" keeps
// "a.b".
TEST(Calibration, DefaultOutputNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"table.png", "table_calibrated.png"},
        {"shots/table.jpg", "shots/table_calibrated.jpg"},
        {"./table.png", "./table_calibrated.png"},
        {"dir.v2/table.png", "dir.v2/table_calibrated.png"},
        {"dir.v2/table", "dir.v2/table_calibrated.png"},
        {"a.b.png", "a.b_calibrated.png"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(default_calibration_path(in), out) << in;
    }
}

// Before each test, SetUp writes a uniform 400x300 BGR image into the fixture's TempDir.
class TableRegionsCommand : public ::testing::Test {
  protected:
    TempDir dir;
    std::string image_path = dir.path() + "/table.png";
    void SetUp() override {
        cv::imwrite(image_path, cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 90, 30)));
    }
};

TEST_F(TableRegionsCommand, UsageWithoutImage) {
    const auto r = run_process(program_path("table_regions"), {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Usage: table_regions <image_path> [output_path]\n"
                     "Draws region overlays on the image for visual calibration.\n");
}

TEST_F(TableRegionsCommand, DrawsEveryRegionInItsColour) {
    const std::string out = dir.path() + "/overlay.png";
    // A third argument is accepted and has no effect.
    const auto r = run_process(program_path("table_regions"), {image_path, out, "ignored"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Calibration image saved to: " + out + "\n");
    const cv::Mat overlay = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_EQ(overlay.size(), cv::Size(400, 300));
    // Top edges of the outlines, where nothing drawn later covers them.
    const struct {
        const char* region;
        cv::Vec3b colour;
    } corners[] = {
        {"hero_cards", {0, 255, 0}}, {"board_cards", {255, 0, 0}}, {"hero_stack", {0, 255, 255}},
        {"hand_id", {255, 0, 255}},  {"pot_text", {0, 165, 255}},  {"best_hand", {255, 255, 0}},
    };
    for (const auto& c : corners) {
        const RegionBounds b = region_bounds(region_spec(c.region), 400, 300);
        // Colours are BGR as imread gives them. The pixel 10 to the right of each top-left corner
        // sits on the outline's top edge.
        EXPECT_EQ(overlay.at<cv::Vec3b>(b.top, b.left + 10), c.colour) << c.region;
    }
    // Names are written inside the top-left corner (hero_cards' label begins at x + 4).
    const RegionBounds hero = region_bounds(region_spec("hero_cards"), 400, 300);
    // A 40x13 patch where the hero_cards name is drawn. More than 20 pure-green pixels there mean
    // the label is in that region's colour.
    const cv::Mat label = overlay(cv::Rect(hero.left + 4, hero.top + 6, 40, 13));
    cv::Mat green;
    cv::inRange(label, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), green);
    EXPECT_GT(cv::countNonZero(green), 20);
}

TEST_F(TableRegionsCommand, EmptySecondArgumentUsesDefaultName) {
    const auto r = run_process(program_path("table_regions"), {image_path, ""});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string expected = dir.path() + "/table_calibrated.png";
    EXPECT_EQ(r.out, "Calibration image saved to: " + expected + "\n");
    EXPECT_TRUE(std::filesystem::exists(expected));
}

// The file has a .png name but text inside. Reading fails with exit code 1, and no default-named
// overlay is created.
TEST_F(TableRegionsCommand, UnreadableImageFailsAndWritesNothing) {
    const std::string bad = dir.write("bad.png", "not an image");
    const auto r = run_process(program_path("table_regions"), {bad});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Cannot read image: " + bad + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/bad_calibrated.png"));
}

// Missing folders are not created, and stdout stays empty because the saved-to line comes only
// after a successful write.
TEST_F(TableRegionsCommand, UnwritableOutputIsReported) {
    const std::string out = dir.path() + "/missing/folder/overlay.png";
    const auto r = run_process(program_path("table_regions"), {image_path, out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Cannot write image: " + out + "\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
} // namespace feltwise::readers
