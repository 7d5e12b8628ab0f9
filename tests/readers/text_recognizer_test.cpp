// Text reader: amount and hand-number rules, OCR preparation, the pot mask, the readers with a
// recorded OCR and with OCR unavailable, the player count, the command, and real OCR on painted
// tables.
#include "Image2-Json/text_recognizer.hpp"

#include "Image2-Json/table_regions.hpp"
#include "platform/errors.hpp"
#include "tests/readers/local_tables.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace feltwise::readers;
using feltwise::testing::run_process;
using feltwise::testing::TempDir;

struct AmountCase {
    std::string text;
    std::optional<double> amount;
};

TEST(ExtractAmount, FollowsTheTwoRules) {
    const std::vector<AmountCase> cases = {
        {"Bankas: \u20ac0.04", 0.04},
        {"\u20ac1,98", 1.98},
        {"1 234,56", 1234.56},
        {"12.345", 12345.0}, // three digits after a separator are a thousands group
        {"0.4", 0.0},
        {"7", 7.0},
        {"Bankas:.", std::nullopt},
        {"", std::nullopt},
        {"\u20ac2.15\n", 2.15},
        {"1\n2.50", 12.5},     // line feeds go too
        {"1\t2.5", 1.0},       // other white space stays and splits the run
        {"5 3.2", 53.0},       // spaces removed first, one decimal: the whole run
        {"a5,1 b 3,25", 3.25}, // the two-decimal rule wins over an earlier run
        {"9.9x 4.56", 4.56},   // one decimal does not satisfy the first rule
        {"12,345.67", 12345.67},
        {"1,250", 1250.0},
        {"Pot: 2,500.00", 2500.0},
        {"\u20ac1.234,56", 1234.56},
        {"$4,960", 4960.0},
        {"1,234,567.89", 1234567.89},
        {"1,2345", 1.0}, // four digits are no group: the amount ends at the separator
        {"0007.50", 7.5},
    };
    for (const auto& c : cases) {
        const auto got = extract_amount(c.text);
        ASSERT_EQ(got.has_value(), c.amount.has_value()) << c.text;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.amount) << c.text;
        }
    }
}

TEST(ExtractHandId, NeedsEightDigits) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Hand #123456789", "#123456789"},  {"ID 12345678", "#12345678"},
        {"1234567", std::nullopt},          {"#1234 5678", std::nullopt},
        {"##12345678", "#12345678"},        {"  #987654321012 \n", "#987654321012"},
        {"#1234567 12345678", "#12345678"}, {"", std::nullopt},
    };
    for (const auto& [text, id] : cases) {
        EXPECT_EQ(extract_hand_id(text), id) << text;
    }
}

TEST(OcrPreparation, ScaleRule) {
    // {height, minimum, scale}
    const std::vector<std::array<int, 3>> cases = {
        {30, 50, 2}, {10, 50, 5}, {30, 60, 2}, {10, 60, 6}, {49, 50, 2},
        {50, 50, 1}, {60, 60, 1}, {1, 50, 50}, {26, 50, 2}, {24, 50, 2},
    };
    for (const auto& [h, min, scale] : cases) {
        EXPECT_EQ(ocr_scale(h, min), scale) << h << " " << min;
    }
}

TEST(OcrPreparation, BinarisesAbove150AndEnlargesLowCrops) {
    cv::Mat grey(60, 8, CV_8UC1, cv::Scalar(150));
    grey.colRange(4, 8).setTo(151);
    const cv::Mat binary = preprocess_for_ocr(grey);
    ASSERT_EQ(binary.size(), grey.size());
    EXPECT_EQ(cv::countNonZero(binary.colRange(0, 4)), 0);
    EXPECT_EQ(cv::countNonZero(binary.colRange(4, 8) == 255), 4 * 60);

    const cv::Mat bgr(30, 20, CV_8UC3, cv::Scalar(200, 200, 200));
    const cv::Mat big = preprocess_for_ocr(bgr);
    EXPECT_EQ(big.size(), cv::Size(40, 60));
    EXPECT_EQ(big.type(), CV_8UC1);
    EXPECT_EQ(preprocess_for_ocr(cv::Mat(10, 3, CV_8UC1, cv::Scalar(0))).size(), cv::Size(15, 50));
}

TEST(PotMask, OrangeAndWhiteWithInclusiveBounds) {
    // One pixel per colour, in a 60-row image so nothing is enlarged.
    const std::vector<std::pair<cv::Vec3b, bool>> pixels = {
        {{0, 165, 255}, true},                            // banner orange, hue 19
        {{255, 255, 255}, true},                          // white text
        {{180, 180, 180}, true},                          // grey at value 180 exactly
        {{179, 179, 179}, false}, {{30, 100, 30}, false}, // green felt
        {{0, 0, 255}, false},                             // red, hue 0
        {{0, 255, 255}, false},                           // yellow, hue 30
    };
    cv::Mat image(60, static_cast<int>(pixels.size()), CV_8UC3, cv::Scalar(0, 0, 0));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        image.at<cv::Vec3b>(0, static_cast<int>(i)) = pixels[i].first;
    }
    const cv::Mat mask = pot_mask(image);
    ASSERT_EQ(mask.size(), image.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_EQ(mask.at<uchar>(0, static_cast<int>(i)), pixels[i].second ? 255 : 0) << i;
    }
    EXPECT_EQ(pot_mask(cv::Mat(10, 4, CV_8UC3, cv::Scalar(0, 0, 0))).size(), cv::Size(24, 60));
}

TEST(PotMask, KeepsTheTextOnTheBannerPlateAndDropsItsRing) {
    // Felt, the banner's dark plate with an orange ring at its edge, a white block of text on
    // it and a white block on the felt beside the banner.
    cv::Mat image(60, 200, CV_8UC3, cv::Scalar(60, 110, 40));
    image(cv::Rect(20, 10, 160, 40)).setTo(cv::Scalar(10, 10, 10));
    cv::rectangle(image, cv::Rect(19, 9, 162, 42), cv::Scalar(20, 150, 255), 1);
    image(cv::Rect(60, 20, 10, 20)).setTo(cv::Scalar(255, 255, 255));
    image(cv::Rect(185, 20, 10, 20)).setTo(cv::Scalar(255, 255, 255));
    const cv::Mat mask = pot_mask(image);
    ASSERT_EQ(mask.size(), image.size());
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(60, 20, 10, 20))), 10 * 20);
    EXPECT_EQ(cv::countNonZero(mask), 10 * 20);

    // Without a plate clear of the crop's sides every orange and white pixel counts.
    cv::Mat wide = image.clone();
    wide.colRange(0, 20).setTo(cv::Scalar(10, 10, 10));
    EXPECT_GT(cv::countNonZero(pot_mask(wide)), 2 * 10 * 20 + 2 * 160);
}

TEST(HandNumberImage, EnlargedThenTwoValuedInABlackFrame) {
    cv::Mat grey(20, 30, CV_8UC1, cv::Scalar(100));
    grey.colRange(10, 20).setTo(255);
    const cv::Mat image = hand_number_image(grey);
    // Enlarged twice to 40 rows, framed by 10 pixels.
    ASSERT_EQ(image.size(), cv::Size(80, 60));
    EXPECT_EQ(cv::countNonZero(image), 20 * 40);
    EXPECT_EQ(cv::countNonZero(image(cv::Rect(30, 10, 20, 40))), 20 * 40);
    const cv::Mat tall(80, 12, CV_8UC3, cv::Scalar(255, 255, 255));
    EXPECT_EQ(hand_number_image(tall).size(), cv::Size(52, 120));
    EXPECT_EQ(hand_number_image(cv::Mat(1, 1, CV_8UC1, cv::Scalar(0))).size(), cv::Size(74, 74));
}

// An OCR that records its calls and answers with a fixed text.
struct RecordedOcr {
    struct Call {
        cv::Size size;
        PageSegMode mode;
        std::string whitelist;
    };
    std::vector<Call> calls;
    std::string answer;

    TextOcr ocr(bool available = true) {
        return TextOcr{available,
                       [this](const cv::Mat& image, PageSegMode mode, const std::string& list) {
                           EXPECT_EQ(image.type(), CV_8UC1);
                           calls.push_back({image.size(), mode, list});
                           return answer;
                       }};
    }
};

TEST(TextReaders, OneLineCallWithTheirWhitelists) {
    const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar(40, 90, 40));
    RecordedOcr rec;
    rec.answer = "Bankas: \u20ac0.37\n";
    EXPECT_EQ(read_pot(image, rec.ocr()), 0.37);
    rec.answer = "\u20ac1,98";
    EXPECT_EQ(read_hero_stack(image, rec.ocr()), 1.98);
    rec.answer = "Hand #123456789\n";
    EXPECT_EQ(read_hand_id(image, rec.ocr()), "#123456789");
    ASSERT_EQ(rec.calls.size(), 3u);
    // pot_text is 80 rows, hero_stack 72, hand_id 44 (enlarged by 2 and framed by 22).
    EXPECT_EQ(rec.calls[0].size, get_region_pixels(image, "pot_text").size());
    EXPECT_EQ(rec.calls[0].whitelist, "0123456789.,\u20acBankas:");
    EXPECT_EQ(rec.calls[1].size, get_region_pixels(image, "hero_stack").size());
    EXPECT_EQ(rec.calls[1].whitelist, "0123456789.,\u20ac");
    EXPECT_EQ(rec.calls[2].size, get_region_pixels(image, "hand_id").size() * 2 + cv::Size(44, 44));
    EXPECT_EQ(rec.calls[2].whitelist, "");
    for (const auto& call : rec.calls) {
        EXPECT_EQ(call.mode, PageSegMode::single_line);
    }
}

TEST(TextReaders, NothingUsableGivesNoValue) {
    const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
    RecordedOcr rec;
    rec.answer = "Bankas:.";
    EXPECT_EQ(read_pot(image, rec.ocr()), std::nullopt);
    EXPECT_EQ(read_hero_stack(image, rec.ocr()), std::nullopt);
    rec.answer = "#1234567";
    EXPECT_EQ(read_hand_id(image, rec.ocr()), std::nullopt);
    EXPECT_EQ(rec.calls.size(), 3u);

    // Regions without pixels are not sent to OCR.
    RecordedOcr none;
    const cv::Mat tiny(2, 2, CV_8UC3, cv::Scalar(255, 255, 255));
    EXPECT_EQ(read_pot(tiny, none.ocr()), std::nullopt);
    EXPECT_EQ(read_hero_stack(tiny, none.ocr()), std::nullopt);
    EXPECT_EQ(read_hand_id(tiny, none.ocr()), std::nullopt);
    EXPECT_TRUE(none.calls.empty());
}

TEST(TextReaders, OcrUnavailableGivesNoValueButPlayersStillCount) {
    const cv::Mat white(720, 1280, CV_8UC3, cv::Scalar(255, 255, 255));
    RecordedOcr rec;
    rec.answer = "Bankas: \u20ac0.04";
    EXPECT_EQ(read_pot(white, rec.ocr(false)), std::nullopt);
    EXPECT_EQ(read_hero_stack(white, rec.ocr(false)), std::nullopt);
    EXPECT_EQ(read_hand_id(white, rec.ocr(false)), std::nullopt);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(count_players_from_stacks(white), 8);
    const std::string report = text_report(white, rec.ocr(false));
    EXPECT_EQ(report, "Pot: None\nHero stack: None\nHand ID: None\nPlayers (estimated): 8\n");
}

TEST(PlayerCount, Extremes) {
    EXPECT_EQ(count_players_from_stacks(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0))), 2);
    EXPECT_EQ(count_players_from_stacks(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(255, 255, 255))), 8);
    EXPECT_EQ(count_players_from_stacks(cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255))), 2);
    EXPECT_EQ(count_players_from_stacks(cv::Mat(720, 1280, CV_8UC1, cv::Scalar(181))), 8);
    EXPECT_EQ(count_players_from_stacks(cv::Mat(720, 1280, CV_8UC1, cv::Scalar(180))), 2);
}

TEST(PlayerCount, LitSeatNeedsMoreThanThreePercent) {
    // 1000 x 1000: seat 2 is columns 400..599, rows 60..139, 16000 pixels; 0.03 of it is 480.
    const auto seat2_with = [](int bright) {
        cv::Mat grey(1000, 1000, CV_8UC1, cv::Scalar(0));
        // Seats 3, 4 and 5 fully lit.
        grey(cv::Range(120, 220), cv::Range(120, 320)).setTo(255);
        grey(cv::Range(120, 220), cv::Range(680, 880)).setTo(255);
        grey(cv::Range(400, 550), cv::Range(50, 250)).setTo(255);
        cv::Mat seat2 = grey(cv::Range(60, 140), cv::Range(400, 600));
        for (int i = 0; i < bright; ++i) {
            seat2.at<uchar>(i / 200, i % 200) = 200;
        }
        return grey;
    };
    EXPECT_EQ(count_players_from_stacks(seat2_with(480)), 3);
    EXPECT_EQ(count_players_from_stacks(seat2_with(481)), 4);
    cv::Mat bgr;
    cv::cvtColor(seat2_with(481), bgr, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(count_players_from_stacks(bgr), 4);
}

TEST(TesseractProgram, WindowsSearchOrder) {
    const auto env = [](const char* name) -> std::optional<std::string> {
        return std::string(name) == "LOCALAPPDATA" ? std::optional<std::string>("C:\\Users\\a")
                                                   : std::nullopt;
    };
    const auto only = [](std::vector<std::string> files) {
        return [files](const std::string& path) {
            return std::find(files.begin(), files.end(), path) != files.end();
        };
    };
    const std::string pf = "C:\\Program Files\\Tesseract-OCR\\tesseract.exe";
    const std::string x86 = "C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe";
    const std::string local = "C:\\Users\\a\\Tesseract-OCR\\tesseract.exe";
    EXPECT_EQ(search_windows_tesseract(env, only({pf, x86, local})), pf);
    EXPECT_EQ(search_windows_tesseract(env, only({x86, local})), x86);
    EXPECT_EQ(search_windows_tesseract(env, only({local})), local);
    EXPECT_EQ(search_windows_tesseract(env, only({})), std::nullopt);
    const auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(
        search_windows_tesseract(no_env, only({"%LOCALAPPDATA%\\Tesseract-OCR\\tesseract.exe"})),
        "%LOCALAPPDATA%\\Tesseract-OCR\\tesseract.exe");
#ifndef _WIN32
    EXPECT_EQ(tesseract_program(), "tesseract");
#endif
}

// A light text line on black, as the stack and hand-number plates show it.
cv::Mat text_line(const std::string& text) {
    cv::Mat image(60, 420, CV_8UC1, cv::Scalar(0));
    cv::putText(image, text, cv::Point(10, 42), cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(255), 2,
                cv::LINE_AA);
    return image;
}

TEST(RealOcr, InProcessAndProgramAgree) {
    ASSERT_TRUE(ocr_available());
    const cv::Mat line = preprocess_for_ocr(text_line("2.15 #12345678"));
    const std::string in_process = ocr_image(line, PageSegMode::single_line, "0123456789.#");
    const std::string by_program =
        ocr_image_by_program(line, PageSegMode::single_line, "0123456789.#");
    EXPECT_EQ(extract_amount(in_process), 2.15) << in_process;
    EXPECT_EQ(extract_amount(by_program), 2.15) << by_program;
    EXPECT_EQ(extract_hand_id(by_program), "#12345678") << by_program;
    EXPECT_THROW(ocr_image_by_program(cv::Mat(5, 5, CV_8UC3), PageSegMode::single_line),
                 feltwise::RuntimeError);
}

TEST(TextRecognizerCommand, UsageUnreadableAndFourLines) {
    const std::string program = local_tables::program_path("text_recognizer");
    auto r = run_process(program, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Usage: text_recognizer <image_path>\n");

    const TempDir dir;
    const std::string junk = dir.write("junk.png", "not an image");
    r = run_process(program, {junk});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Cannot read image: " + junk + "\n");

    ASSERT_TRUE(local_tables::have_renderer()) << "table_renderer is missing from the build";
    const std::string shot = dir.path() + "/t.png";
    const auto painted = run_process(local_tables::program_path("table_renderer"),
                                     {"--out", shot, "--players", "5", "--pot", "12.5", "--stack",
                                      "7.0", "--hand-id", "2024121599", "--seed", "11"});
    ASSERT_EQ(painted.exit_code, 0) << painted.err;
    r = run_process(program, {shot});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Pot: 12.5\nHero stack: 7.0\nHand ID: #2024121599\nPlayers (estimated): 5\n");
}

} // namespace
