// The stand-in poker client (tools/table_renderer) against what the local reader assumes of the
// client it is calibrated on: cards where the regions are, light blobs that the card finder
// cuts as expected, hero cards under and board cards at or over 100 pixels after the analyzer's
// enlargement, pure red or black rank ink, lit and dark seats, felt that crops a full-screen
// capture back to the window, and the texts the text reader looks for.
#include "Image2-Json/card_recognizer.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/table_regions.hpp"
#include "Image2-Json/text_recognizer.hpp"
#include "tests/support/process.hpp"
#include "tools/card_cutter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace feltwise::tools {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::program_path;
using feltwise::testing::run_process;
using feltwise::testing::TempDir;
using nlohmann::json;

// One rendered screenshot together with the truth JSON the renderer writes next to it.
struct Shot {
    cv::Mat image;
    json truth;
};

// Puts --out first, runs table_renderer, then reads the image and the truth file with the same
// stem and a .json extension. A failed run is only a non-fatal expectation here; imread then
// yields an empty Mat, and parsing the absent truth file throws, which ends the test.
Shot render(const TempDir& dir, const std::vector<std::string>& args,
            const std::string& name = "shot.png") {
    const std::string out = dir.path() + "/" + name;
    std::vector<std::string> all = {"--out", out};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = run_process(program_path("table_renderer"), all);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Shot shot;
    shot.image = cv::imread(out, cv::IMREAD_COLOR);
    std::ifstream in(fs::path(out).replace_extension(".json"));
    shot.truth = json::parse(in);
    return shot;
}

// Splits a space-separated card string, so "As Kd" gives {"As", "Kd"}; a null or other non-string
// value gives an empty list.
std::vector<std::string> cards_of(const json& value) {
    std::vector<std::string> cards;
    if (value.is_string()) {
        std::istringstream in(value.get<std::string>());
        for (std::string c; in >> c;) {
            cards.push_back(c);
        }
    }
    return cards;
}

// The local analyzer's enlargement.
cv::Mat enlarged(const cv::Mat& image) {
    // All size-dependent checks below run on this enlarged image, since the 100-row limits are
    // stated for what the analyzer sees after enlargement.
    return readers::enlarge_table(image);
}

// The colour test area of a card image: rows 8-32 %, columns 10-40 %.
cv::Mat colour_area(const cv::Mat& card) {
    // Bounds truncate and the range ends are exclusive: a 100x60 card gives rows 8 to 31 and
    // columns 6 to 23.
    const int r0 = static_cast<int>(0.08 * card.rows), r1 = static_cast<int>(0.32 * card.rows);
    const int c0 = static_cast<int>(0.10 * card.cols), c1 = static_cast<int>(0.40 * card.cols);
    return card(cv::Range(r0, r1), cv::Range(c0, c1));
}

// Index 1 is the suit letter, so the card string needs at least two characters; hearts and
// diamonds count as red.
bool red_suit(const std::string& card) {
    return card[1] == 'h' || card[1] == 'd';
}

// Every supported window shape at the edges of the enlargement steps, and a few in between.
struct Size {
    int w, h;
};
// Pairs such as 799x449 and 800x450, or 1199x674 and 1200x675, put one shape on each side of the
// same edge.
const Size BAND_SIZES[] = {{640, 360},  {640, 400},  {799, 449},  {799, 499},   {800, 450},
                           {800, 500},  {1024, 576}, {1199, 674}, {1199, 749},  {1200, 675},
                           {1200, 750}, {1280, 720}, {1440, 900}, {1920, 1080}, {1920, 1200}};

TEST(TableRenderer, CardsMeetTheCardFinderAtEverySupportedSize) {
    TempDir dir;
    // Each size renders a different fixed seed (40, 41, …) so the deals differ while every run
    // asks for the same ones.
    int seed = 40;
    for (const Size& s : BAND_SIZES) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const Shot shot =
            render(dir, {"--width", std::to_string(s.w), "--height", std::to_string(s.h),
                         "--street", "river", "--seed", std::to_string(seed++)});
        ASSERT_FALSE(shot.image.empty());
        const cv::Mat image = enlarged(shot.image);
        const auto hero_truth = cards_of(shot.truth["hero"]);
        const auto board_truth = cards_of(shot.truth["board"]);

        // Hero: one blob, split at its seam (not in halves), both pieces under 100 rows.
        const cv::Mat hero_region = readers::get_region_pixels(image, "hero_cards");
        // ASSERT_EQ ends the whole test at the first size whose hero blob does not give exactly
        // two pieces.
        const auto hero = readers::find_card_contours(hero_region, 2);
        ASSERT_EQ(hero.size(), 2u);
        // Rebuilds the light mask and takes its largest external contour by area, so the split
        // plan can be inspected on the same blob the finder works on.
        const cv::Mat mask = light_mask(hero_region);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        const auto largest =
            std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
                return cv::contourArea(a) < cv::contourArea(b);
            });
        const auto plan = readers::plan_hero_split(mask, cv::boundingRect(*largest));
        EXPECT_FALSE(plan.halves);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_LT(hero[i].rows, 100);
            // The share of red against black ink in the upper-left colour area must agree with the
            // suit colour from the truth file, card by card in order.
            const auto [red, black] = readers::count_red_black(colour_area(hero[i]));
            EXPECT_EQ(readers::is_red(red, black), red_suit(hero_truth[i])) << hero_truth[i];
        }

        // Board: five separate cards, each at least 100 rows.
        const cv::Mat board_region = readers::get_region_pixels(image, "board_cards");
        const auto board = readers::find_card_contours(board_region);
        // With --street river the truth board has five cards, so this also demands five separate
        // cuts.
        ASSERT_EQ(board.size(), board_truth.size());
        for (size_t i = 0; i < board.size(); ++i) {
            EXPECT_GE(board[i].rows, 100);
            const auto [red, black] = readers::count_red_black(colour_area(board[i]));
            EXPECT_EQ(readers::is_red(red, black), red_suit(board_truth[i])) << board_truth[i];
        }
    }
}

// Where a crop of `region` sits in it.
cv::Rect place_in(const cv::Mat& crop, const cv::Mat& region) {
    // locateROI gives each view's offset inside the image it was cut from; the difference is the
    // crop's place inside the region. A region at (100,200) and a crop at (130,210) give (30,10).
    // Both must be views of the same parent image for the offsets to compare.
    cv::Size whole;
    cv::Point crop_at, region_at;
    crop.locateROI(whole, crop_at);
    region.locateROI(whole, region_at);
    return {crop_at - region_at, crop.size()};
}

// The template generator cuts its pictures with tools/card_cutter: its boxes must be exactly the
// pieces the reader cuts, on gray tables as the generator paints them and on colour screenshots.
TEST(CardCutter, CutsExactlyThePiecesTheReaderCuts) {
    TempDir dir;
    int seed = 70;
    for (const Size& s :
         {Size{640, 360}, Size{800, 500}, Size{1199, 674}, Size{1280, 720}, Size{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const Shot shot =
            render(dir, {"--width", std::to_string(s.w), "--height", std::to_string(s.h),
                         "--street", "river", "--seed", std::to_string(seed++)});
        // Every check runs twice: on the colour screenshot and on its gray copy, the form the
        // generator paints.
        const cv::Mat colour = enlarged(shot.image);
        cv::Mat gray;
        cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
        for (const cv::Mat& image : {colour, gray}) {
            // region_rect must name exactly the rectangle get_region_pixels cuts out, at this
            // image size.
            EXPECT_EQ(region_rect("board_cards", image.size()),
                      place_in(readers::get_region_pixels(image, "board_cards"), image));
            const cv::Mat board = readers::get_region_pixels(image, "board_cards");
            std::vector<cv::Rect> read;
            for (const cv::Mat& card : readers::find_card_contours(board)) {
                read.push_back(place_in(card, board));
            }
            // board_card_boxes must return the same rectangles, in the same order, as the reader's
            // card finder.
            EXPECT_EQ(board_card_boxes(board), read);
            EXPECT_EQ(read.size(), 5u);

            const cv::Mat hero = readers::get_region_pixels(image, "hero_cards");
            std::vector<cv::Rect> pieces;
            for (const cv::Mat& card : readers::find_card_contours(hero, 2)) {
                pieces.push_back(place_in(card, hero));
            }
            // hero_card_boxes must agree with the finder on both boxes and must also choose the
            // seam split, not halves.
            const HeroSplit split = hero_card_boxes(hero);
            EXPECT_EQ(split.cards, pieces);
            EXPECT_EQ(pieces.size(), 2u);
            EXPECT_FALSE(split.halves);
        }
    }
}

// Seats are lit when more than 3 % of their rectangle is brighter than 180.
std::vector<int> lit_seats(const cv::Mat& image) {
    // Seat rectangles are fractions of the image, scaled and truncated here; only the first eight
    // SEAT_RECTS are read and seats are numbered from 1.
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    std::vector<int> lit;
    for (int i = 0; i < 8; ++i) {
        const readers::SeatRect& s = readers::SEAT_RECTS[static_cast<size_t>(i)];
        const int x1 = static_cast<int>(gray.cols * s.x1), y1 = static_cast<int>(gray.rows * s.y1);
        const int x2 = static_cast<int>(gray.cols * s.x2), y2 = static_cast<int>(gray.rows * s.y2);
        const cv::Mat rect = gray(cv::Range(y1, y2), cv::Range(x1, x2));
        // `rect > 180` is a 0/255 mask; a 10000-pixel rectangle with 301 bright pixels gives
        // 0.0301 and counts as lit, 300 would not.
        const double share = cv::countNonZero(rect > 180) / static_cast<double>(rect.total());
        if (share > 0.03) {
            lit.push_back(i + 1);
        }
    }
    return lit;
}

TEST(TableRenderer, OccupiedSeatsLightUpAndEmptySeatsDoNot) {
    TempDir dir;
    // Stacks of narrow figures ("1" above all) light the fewest pixels of the hero's seat.
    const struct {
        int players, w, h, seed;
        const char* stack;
    } cases[] = {{2, 1280, 720, 1, "1.98"}, {5, 800, 450, 2, "1.98"},   {8, 1920, 1080, 3, "1.98"},
                 {6, 640, 400, 4, "1.98"},  {5, 1600, 900, 13, "3.15"}, {5, 640, 360, 13, "1.11"},
                 {3, 1200, 675, 5, "7.17"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.players) + " players, stack " + c.stack);
        const Shot shot = render(dir, {"--players", std::to_string(c.players), "--width",
                                       std::to_string(c.w), "--height", std::to_string(c.h),
                                       "--seed", std::to_string(c.seed), "--stack", c.stack});
        EXPECT_EQ(shot.truth["players"], c.players);
        // The lit seats must equal the truth list exactly, in ascending seat order, so no empty
        // seat may light up and no occupied one stay dark.
        EXPECT_EQ(lit_seats(enlarged(shot.image)), shot.truth["seats"].get<std::vector<int>>());
    }
}

// The felt mask of the table detection: the union of its six HSV ranges.
cv::Mat felt_mask(const cv::Mat& bgr) {
    // Each row holds lower H, S, V and then upper H, S, V on OpenCV's scale (hue 0 to 180); the
    // first row is hue 5 to 25, saturation 40 to 220, value 30 to 200.
    static const int R[6][6] = {{5, 40, 30, 25, 220, 200},   {0, 30, 20, 15, 200, 180},
                                {25, 30, 20, 85, 255, 180},  {20, 20, 10, 90, 255, 120},
                                {85, 30, 20, 130, 255, 180}, {160, 30, 20, 180, 255, 180}};
    cv::Mat hsv, mask = cv::Mat::zeros(bgr.size(), CV_8U), part;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    for (const auto& r : R) {
        cv::inRange(hsv, cv::Scalar(r[0], r[1], r[2]), cv::Scalar(r[3], r[4], r[5]), part);
        // OR-ing the per-range masks gives the union, so a pixel matching any one range counts as
        // felt.
        mask |= part;
    }
    return mask;
}

double share_of(const cv::Mat& mask) {
    // Fraction of nonzero pixels, from 0 to 1.
    return cv::countNonZero(mask) / static_cast<double>(mask.total());
}

// The window estimate of the table detection: the largest felt area widened by 5 % of its
// width on each side, 15 % of its height above and 10 % below.
cv::Rect detected_window(const cv::Mat& bgr) {
    cv::Mat mask = felt_mask(bgr);
    // Closing with a 15x15 square fills small holes such as text and card gaps in the felt; the
    // opening after it removes specks narrower than the square.
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, k);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, k);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    double best = 0;
    cv::Rect felt;
    for (const auto& c : contours) {
        const double a = cv::contourArea(c);
        // Only blobs covering at least 10 % of the image qualify; if none does, felt stays 0x0 at
        // the origin and the result is the empty rectangle (0,0,0,0).
        if (a >= 0.1 * static_cast<double>(bgr.total()) && a > best) {
            best = a;
            felt = cv::boundingRect(c);
        }
    }
    // A 1000x500 felt at (100,100) gives margins of 75 above, 50 below and 50 per side, so the
    // window is (50,25) sized 1100x625; the sums are clamped to the image.
    const int top = static_cast<int>(0.15 * felt.height);
    const int bottom = static_cast<int>(0.10 * felt.height);
    const int side = static_cast<int>(0.05 * felt.width);
    const int x1 = std::max(0, felt.x - side), y1 = std::max(0, felt.y - top);
    const int x2 = std::min(bgr.cols, felt.x + felt.width + side);
    const int y2 = std::min(bgr.rows, felt.y + felt.height + bottom);
    return {x1, y1, x2 - x1, y2 - y1};
}

TEST(TableRenderer, FullScreenCaptureCropsBackToTheWindow) {
    TempDir dir;
    const struct {
        const char *screen, *at;
        int w, h;
        const char* felt;
    } cases[] = {{"1920x1080", "200,100", 1280, 720, "green"},
                 {"1920x1080", "0,0", 960, 600, "red"},
                 {"2560x1440", "700,260", 1600, 900, "blue"},
                 {"2560x1440", "80,400", 1024, 640, "brown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " " + c.felt);
        const Shot shot = render(dir, {"--screen", c.screen, "--at", c.at, "--width",
                                       std::to_string(c.w), "--height", std::to_string(c.h),
                                       "--felt", c.felt, "--players", "8", "--seed", "9"});
        const json& win = shot.truth["window"];
        // The window's place on the screen as the renderer reports it in the truth file.
        const cv::Rect window(win["x"], win["y"], win["width"], win["height"]);
        EXPECT_EQ(window.width, c.w);
        // The whole screen is not taken for the window, the window alone would be...
        EXPECT_LE(share_of(felt_mask(shot.image)), 0.4);
        EXPECT_GT(share_of(felt_mask(shot.image(window))), 0.4);
        // ...and the felt with the detection's margins is exactly the window.
        EXPECT_EQ(detected_window(shot.image), window);
    }
}

TEST(TableRenderer, WindowOnlyShotIsTakenWhole) {
    TempDir dir;
    for (const char* felt : {"green", "blue", "red", "brown"}) {
        // Without --screen the image is the window alone, so felt must cover most of it.
        const Shot shot = render(dir, {"--felt", felt, "--width", "1024", "--height", "576"});
        EXPECT_GT(share_of(felt_mask(shot.image)), 0.4) << felt;
        EXPECT_EQ(shot.truth["window"]["width"], 1024);
        // Image and window widths both being 1024 confirms the shot is not placed on a larger
        // screen.
        EXPECT_EQ(shot.truth["image"]["width"], 1024);
    }
}

// Light text on dark, binarised at 150 and enlarged toward 50 rows, as the text reader does.
std::string read_light_text(const cv::Mat& region, const std::string& whitelist) {
    cv::Mat gray, bin;
    cv::cvtColor(region, gray, cv::COLOR_BGR2GRAY);
    // Pixels above 150 become 255 and the rest 0, leaving light text white on black.
    cv::threshold(gray, bin, 150, 255, cv::THRESH_BINARY);
    if (bin.rows < 50) {
        // The factor is an integer of at least 2: 22 rows give 2 (44 rows), 10 rows give 5 (50
        // rows); regions of 50 rows or more stay as they are.
        const int f = std::max(2, 50 / bin.rows);
        cv::resize(bin, bin, cv::Size(bin.cols * f, bin.rows * f), 0, 0, cv::INTER_CUBIC);
    }
    return readers::ocr_image(bin, readers::PageSegMode::single_line, whitelist);
}

std::string read_pot_banner(const cv::Mat& region) {
    cv::Mat hsv, orange, white, mask;
    cv::cvtColor(region, hsv, cv::COLOR_BGR2HSV);
    // Keeps orange pixels (hue 10 to 25, strong saturation, bright) and near-white ones
    // (saturation up to 60, value from 180), then scales the mask toward 60 rows the same way as
    // read_light_text.
    cv::inRange(hsv, cv::Scalar(10, 100, 150), cv::Scalar(25, 255, 255), orange);
    cv::inRange(hsv, cv::Scalar(0, 0, 180), cv::Scalar(180, 60, 255), white);
    mask = orange | white;
    if (mask.rows < 60) {
        const int f = std::max(2, 60 / mask.rows);
        cv::resize(mask, mask, cv::Size(mask.cols * f, mask.rows * f), 0, 0, cv::INTER_CUBIC);
    }
    // The whitelist holds the digits, the separators, the euro sign and the letters B, a, n, k, s
    // and the colon.
    return readers::ocr_image(mask, readers::PageSegMode::single_line, "0123456789.,\u20acBankas:");
}

TEST(TableRenderer, PotStackAndHandNumberReadWhereTheTextReaderLooks) {
    TempDir dir;
    const struct {
        int w, h;
        const char *pot, *stack, *hand;
    } cases[] = {{1280, 720, "0.04", "1.98", "123456789"},
                 {1920, 1080, "12.50", "3.07", "2024061518"},
                 {800, 450, "0.37", "25.00", "87654321"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Shot shot =
            render(dir, {"--width", std::to_string(c.w), "--height", std::to_string(c.h), "--pot",
                         c.pot, "--stack", c.stack, "--hand-id", c.hand});
        const cv::Mat image = enlarged(shot.image);
        const std::string pot = read_pot_banner(readers::get_region_pixels(image, "pot_text"));
        // A substring match, so text read around the amount does not fail the check.
        EXPECT_NE(pot.find(c.pot), std::string::npos) << pot;
        const std::string stack =
            read_light_text(readers::get_region_pixels(image, "hero_stack"), "0123456789.,\u20ac");
        EXPECT_NE(stack.find(c.stack), std::string::npos) << stack;
        const std::string hand = read_light_text(readers::get_region_pixels(image, "hand_id"), "");
        // The hand number is expected with a leading '#'.
        EXPECT_NE(hand.find(std::string("#") + c.hand), std::string::npos) << hand;
    }
}

// The rank face was chosen for the OCR passes of the board path; all 13 ranks of board cards
// read right at these sizes (fast, static and tall reads; the rank templates only as a last
// resort).
TEST(TableRenderer, BoardRanksReadByTheRankReader) {
    TempDir dir;
    // All thirteen ranks are shown five at a time as boards, and the ranks read from them, joined
    // in order, must equal this string.
    const std::string ranks = "AKQJT98765432";
    for (const Size& s : {Size{1280, 720}, Size{1920, 1080}, Size{800, 450}}) {
        std::string read;
        // i takes 0, 5 and 10, giving the chunks AKQJT, 98765 and 432.
        for (size_t i = 0; i < ranks.size(); i += 5) {
            std::string board;
            for (size_t k = i; k < std::min(ranks.size(), i + 5); ++k) {
                // Suits cycle s, h, d, c with k, so the chunks become "As Kh Qd Jc Ts", "9h 8d 7c
                // 6s 5h" and "4d 3c 2s", with no duplicate card.
                board += std::string(board.empty() ? "" : " ") + ranks[k] + "shdc"[k % 4];
            }
            const size_t n = std::min<size_t>(5, ranks.size() - i);
            // A board needs 3 to 5 cards, so a chunk of one or two would be padded with twos of
            // suits it does not use; with thirteen ranks the last chunk already has three.
            if (n < 3) {
                board += n == 1 ? " 2c 2d" : " 2d";
            }
            const Shot shot = render(dir, {"--width", std::to_string(s.w), "--height",
                                           std::to_string(s.h), "--board", board});
            const auto cards = readers::find_card_contours(
                readers::get_region_pixels(enlarged(shot.image), "board_cards"));
            // Only the first n cards are read, so padding cards never enter the result.
            ASSERT_GE(cards.size(), n);
            for (size_t k = 0; k < n; ++k) {
                read += readers::ocr_rank(cards[k]).rank;
            }
        }
        EXPECT_EQ(read, ranks) << s.w << "x" << s.h;
    }
}

TEST(TableRenderer, TruthFileAndJpegOutput) {
    TempDir dir;
    const Shot shot =
        render(dir,
               {"--hero", "As Kd", "--board", "Qs Jh 2c 9d", "--players", "4", "--pot", "0.25",
                "--stack", "7.5", "--hand-id", "99887766", "--felt", "blue", "--jpeg", "85"},
               "shot.jpg");
    // A JPEG file starts with the bytes FF D8; only those two of the three read bytes are checked.
    std::ifstream raw(dir.path() + "/shot.jpg", std::ios::binary);
    unsigned char magic[3] = {};
    raw.read(reinterpret_cast<char*>(magic), 3);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
    const json& t = shot.truth;
    EXPECT_EQ(t["hero"], "As Kd");
    EXPECT_EQ(t["board"], "Qs Jh 2c 9d");
    // Four board cards make the street turn.
    EXPECT_EQ(t["street"], "turn");
    EXPECT_EQ(t["players"], 4);
    EXPECT_EQ(t["seats"].size(), 4u);
    EXPECT_EQ(t["seats"][0], 1);
    EXPECT_DOUBLE_EQ(t["pot"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(t["hero_stack"].get<double>(), 7.5);
    EXPECT_EQ(t["hand_id"], "#99887766");
    EXPECT_EQ(t["felt"], "blue");
    // Without --width, --height or --screen the window is 1280x720 at the origin.
    EXPECT_EQ(t["window"], json({{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}}));
    // JPEG artefacts do not break the card finder.
    EXPECT_EQ(
        readers::find_card_contours(readers::get_region_pixels(shot.image, "board_cards")).size(),
        4u);
    EXPECT_EQ(
        readers::find_card_contours(readers::get_region_pixels(shot.image, "hero_cards"), 2).size(),
        2u);
}

TEST(TableRenderer, RefusesBadRequests) {
    TempDir dir;
    const std::string out = dir.path() + "/x.png";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--hero", "As Xd"}, "Invalid card: Xd"},
        {{"--hero", "As Kd", "--board", "Ks As 2c"}, "Duplicate card: As"},
        {{"--board", "Ks Qs"}, "Board needs 0, 3, 4 or 5 cards"},
        {{"--hero", "As"}, "Hero needs exactly two cards"},
        {{"--players", "9"}, "Players must be 2 to 8"},
        {{"--hand-id", "12ab"}, "Hand id must be digits"},
        {{"--at", "5,5"}, "--at needs --screen"},
        {{"--screen", "1280x720", "--width", "1920", "--height", "1080"},
         "The window does not fit on the screen"},
        {{"--stack", "nan"}, "--pot and --stack must be finite numbers"},
        {{"--pot", "inf"}, "--pot and --stack must be finite numbers"},
        {{"--screen", "99999x99999"}, "--screen must be at most 8192x8192: 99999x99999"},
        {{"--width", "20000"}, "--width and --height must be at most 8192"},
    };
    // Every case must exit with status 1, print its message after "Error: " and write no file; all
    // cases share one output path, so a file left by any case would also fail every later one.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_process(program_path("table_renderer"), args);
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_NE(r.err.find(std::string("Error: ") + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(TemplateGenerator, WritesTheDeliveredSetAgainByteForByte) {
    TempDir dir;
    // The generator is allowed up to 120 seconds.
    const auto r = run_process(program_path("template_generator"), {"--out", dir.path()},
                               std::nullopt, std::chrono::seconds(120));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path delivered = fs::path(FELTWISE_SOURCE_DIR) / "Image2-Json" / "templates";
    std::vector<std::string> expected;
    // Per rank: four card pictures, one board rank, two hero ranks and 24 hero pieces (6 × 4) make
    // 31 files; 13 ranks give 403, plus 2 v2 files and 12 suit files, 417 in all.
    for (char rank : std::string("AKQJT98765432")) {
        const std::string r1(1, rank);
        for (char suit : std::string("shdc")) {
            expected.push_back("cards/" + r1 + suit + ".png");
        }
        expected.push_back("ranks/" + r1 + ".png");
        expected.push_back("ranks_hero/" + r1 + ".png");
        expected.push_back("ranks_hero/" + r1 + "_off.png");
        for (int k = 1; k <= 6; ++k) {
            for (const char* piece : {"left0", "left7", "right0", "right7"}) {
                expected.push_back("ranks_hero/" + r1 + "_" + std::to_string(k) + "_" + piece +
                                   ".png");
            }
        }
    }
    expected.push_back("ranks_hero/6_v2.png");
    expected.push_back("ranks_hero/J_v2.png");
    for (const char* s : {"c", "d", "h", "s"}) {
        for (const char* kind : {"", "_board", "_hero"}) {
            expected.push_back(std::string("suits/") + s + kind + ".png");
        }
    }
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const std::string& file : expected) {
        ASSERT_TRUE(fs::exists(dir.path() / fs::path(file))) << file;
        // Byte equality: regenerating must reproduce the delivered templates exactly, not just
        // decode to similar pictures.
        EXPECT_EQ(slurp(dir.path() / fs::path(file)), slurp(delivered / file)) << file;
        // Templates decode as gray images.
        EXPECT_EQ(cv::imread((delivered / file).string(), cv::IMREAD_UNCHANGED).channels(), 1)
            << file;
    }
    size_t written = 0;
    // Counting every regular file written catches files the generator writes beyond the expected
    // list.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        written += e.is_regular_file();
    }
    EXPECT_EQ(written, expected.size());
}

} // namespace
} // namespace feltwise::tools
