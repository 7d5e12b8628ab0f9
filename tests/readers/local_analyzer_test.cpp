// Local analyzer: card filter, street, the reading record, enlargement, the switches, the
// Tesseract check, table detection on drawn screens, the command and its debug output, and
// accuracy on a sample of painted tables.
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/table_finder.hpp"

#include "platform/errors.hpp"
#include "platform/json_writer.hpp"
#include "tests/readers/local_tables.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace feltwise::readers;
using feltwise::ordered_json;
using feltwise::testing::run_process;
using feltwise::testing::ScopedEnv;
using feltwise::testing::TempDir;
namespace fs = std::filesystem;
namespace lt = feltwise::readers::local_tables;

TEST(LocalReading, ValidCardFilter) {
    for (const char* card : {"As", "Td", "2c", "Kh", "9s"}) {
        EXPECT_TRUE(is_valid_card(card)) << card;
    }
    for (const char* card : {"", "A", "Asd", "K?", "?h", "??", "1s", "as", "AS", "Ax", "10s"}) {
        EXPECT_FALSE(is_valid_card(card)) << card;
    }
    EXPECT_EQ(valid_cards({"Td", "9?", "2c", "??", "Ah"}),
              (std::vector<std::string>{"Td", "2c", "Ah"}));
}

TEST(LocalReading, StreetFromBoardCount) {
    const std::vector<std::string> streets = {"preflop", "preflop", "preflop", "flop",
                                              "turn",    "river",   "river"};
    for (std::size_t n = 0; n < streets.size(); ++n) {
        EXPECT_EQ(infer_street(std::vector<std::string>(n, "As")), streets[n]) << n;
    }
}

TEST(LocalReading, RecordDropsUnreadCards) {
    const ordered_json a = local_reading({"As", "K?"}, {"Td", "9?", "2c"}, 4);
    EXPECT_EQ(feltwise::dump_line(a),
              R"({"players": 4, "street": "preflop", "hero": "As", "board": "Td 2c", )"
              R"("pot": 0.0, "hero_stack": 0.0, "hero_action": null, "position": null, )"
              R"("hand_id": null, "stakes": null, "best_hand": null, "players_in_hand": null})");
    const ordered_json b = local_reading({"??", "??"}, {}, 2);
    EXPECT_TRUE(b["hero"].is_null());
    EXPECT_TRUE(b["board"].is_null());
    EXPECT_EQ(b["street"], "preflop");
    const ordered_json c = local_reading({"Qh", "Qd"}, {"2c", "3c", "4c", "5c", "6c"}, 8);
    EXPECT_EQ(c["hero"], "Qh Qd");
    EXPECT_EQ(c["board"], "2c 3c 4c 5c 6c");
    EXPECT_EQ(c["street"], "river");
}

TEST(Enlargement, Thresholds) {
    const std::vector<std::pair<int, int>> cases = {{320, 3},  {799, 3},  {800, 2},
                                                    {1199, 2}, {1200, 1}, {2560, 1}};
    for (const auto& [width, factor] : cases) {
        EXPECT_EQ(enlargement_factor(width), factor) << width;
        const cv::Mat image(10, width, CV_8UC3, cv::Scalar(1, 2, 3));
        EXPECT_EQ(enlarge_table(image).size(), cv::Size(width * factor, 10 * factor)) << width;
    }
}

TEST(Switches, OnlyOneSwitchesOn) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"1", true},   {"true", false}, {"0", false},   {"", false},
        {" 1", false}, {"1 ", false},   {"yes", false}, {std::nullopt, false}};
    for (const auto& [value, on] : cases) {
        const ScopedEnv env(SKIP_CROP_VARIABLE, value);
        EXPECT_EQ(env_switch_on(SKIP_CROP_VARIABLE), on) << value.value_or("(unset)");
    }
}

// The command lines' switches, each read from its own variable.
TEST(Switches, ReadOptionsFromTheEnvironment) {
    struct Case {
        std::optional<std::string> skip_crop, debug, folder;
        LocalReadOptions expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {false, false, ""}},
        {"1", std::nullopt, std::nullopt, {true, false, ""}},
        {std::nullopt, "1", "/some/folder", {false, true, "/some/folder"}},
        {"true", "0", "", {false, false, ""}},
    };
    for (const auto& c : cases) {
        const ScopedEnv crop(SKIP_CROP_VARIABLE, c.skip_crop);
        const ScopedEnv debug(DEBUG_VARIABLE, c.debug);
        const ScopedEnv folder(DEBUG_DIR_VARIABLE, c.folder);
        const LocalReadOptions got = local_read_options_from_environment();
        EXPECT_EQ(got.skip_crop, c.expected.skip_crop) << c.skip_crop.value_or("(unset)");
        EXPECT_EQ(got.debug, c.expected.debug) << c.debug.value_or("(unset)");
        EXPECT_EQ(got.debug_folder, c.expected.debug_folder) << c.folder.value_or("(unset)");
    }
}

TEST(TesseractCheck, SevenLineMessageOnlyWhenNothingAnswers) {
    const auto probe = [](bool version, bool path, bool configured) {
        return TesseractProbe{[=] { return version; }, [=] { return path; },
                              [=] { return configured; }};
    };
    EXPECT_NO_THROW(check_tesseract(probe(true, false, false)));
    EXPECT_NO_THROW(check_tesseract(probe(false, true, false)));
    EXPECT_NO_THROW(check_tesseract(probe(false, false, true)));
    try {
        check_tesseract(probe(false, false, false));
        FAIL() << "no failure";
    } catch (const feltwise::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Tesseract OCR is not installed.\n"
                  "Local CV model requires Tesseract to recognize cards.\n"
                  "\n"
                  "Download and install from:\n"
                  "https://tesseract-ocr.github.io/tessdoc/Installation.html\n"
                  "\n"
                  "After installing, restart the application.");
    }
    EXPECT_NO_THROW(check_tesseract()); // this machine has Tesseract
}

TEST(ReadingFailures, OrderAndMessages) {
    const TempDir dir;
    const std::string missing = dir.path() + "/none.png";
    const TesseractProbe absent{[] { return false; }, [] { return false; }, [] { return false; }};
    try {
        analyze_local(missing, {}, absent);
        FAIL() << "no failure";
    } catch (const feltwise::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Tesseract OCR is not installed.", 0), 0u);
    }
    try {
        analyze_with_local(missing);
        FAIL() << "no failure";
    } catch (const feltwise::NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "Image not found: " + missing);
    }
    const std::string junk = dir.write("junk.png", "not a picture");
    try {
        analyze_local(junk);
        FAIL() << "no failure";
    } catch (const feltwise::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read image: " + junk);
    }
}

// A neutral grey screen with felt-green rectangles.
cv::Mat screen_with(cv::Size size, const std::vector<cv::Rect>& felts) {
    cv::Mat image(size, CV_8UC3, cv::Scalar(128, 128, 128));
    for (const auto& r : felts) {
        image(r).setTo(cv::Scalar(30, 100, 30));
    }
    return image;
}

TEST(TableDetection, MarginsAroundTheLargestFelt) {
    const cv::Mat image = screen_with({1000, 800}, {{200, 200, 500, 300}, {20, 20, 60, 60}});
    const auto rect = detect_table_rect(image);
    ASSERT_TRUE(rect.has_value());
    // top 0.15 * 300 = 45, bottom 30, sides 0.05 * 500 = 25.
    EXPECT_EQ(*rect, cv::Rect(175, 155, 550, 375));
    const cv::Mat crop = detect_poker_table(image);
    EXPECT_EQ(crop.size(), cv::Size(550, 375));
    EXPECT_EQ(crop.data, image.ptr(155, 175)); // a view, not a copy

    // Bounds stop at the image's edges.
    const auto edge = detect_table_rect(screen_with({1000, 800}, {{0, 10, 500, 300}}));
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(*edge, cv::Rect(0, 0, 525, 340));
}

TEST(TableDetection, TiesGoToTheLargerX) {
    const auto rect =
        detect_table_rect(screen_with({900, 600}, {{50, 200, 250, 250}, {550, 200, 250, 250}}));
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(*rect, cv::Rect(538, 163, 274, 312));
}

TEST(TableDetection, WholeImageCases) {
    // Felt over 0.4 of the image whose margins reach the image's edges: the window alone.
    EXPECT_FALSE(detect_table_rect(screen_with({1100, 1000}, {{50, 120, 1000, 800}})));
    // No felt at all.
    EXPECT_FALSE(detect_table_rect(screen_with({1000, 800}, {})));
    // 500 x 160 at 800 000 pixels: the polygon's area 499 x 159 is just under 0.1, and a strip
    // over three times as wide as high is no table.
    EXPECT_FALSE(detect_table_rect(screen_with({1000, 800}, {{100, 100, 500, 160}})));
    EXPECT_TRUE(detect_table_rect(screen_with({1000, 800}, {{100, 100, 500, 162}})));
    // Crop under 150 rows (100 + 15 + 10) or under 200 columns (120 + 6 + 6).
    EXPECT_FALSE(detect_table_rect(screen_with({1000, 300}, {{50, 100, 900, 100}})));
    EXPECT_FALSE(detect_table_rect(screen_with({300, 1000}, {{70, 50, 120, 900}})));
    const cv::Mat image = screen_with({1000, 800}, {});
    EXPECT_EQ(detect_poker_table(image).data, image.data);
}

// Windows the 0.4 and 0.1 rules missed: felt over 0.4 of a screen that it does not fill, and
// table-shaped felt from 0.02 of the image up.
TEST(TableDetection, WindowsOfAnySize) {
    struct Case {
        cv::Size screen;
        std::vector<cv::Rect> felts;
        std::optional<cv::Rect> window;
    };
    const std::vector<Case> cases = {
        // Share 0.44, the crop 735 x 550 of 1000 x 800.
        {{1000, 800}, {{0, 0, 700, 500}}, cv::Rect(0, 0, 735, 550)},
        // 250 x 140 felt, 0.044 of the image.
        {{1000, 800}, {{400, 300, 250, 140}}, cv::Rect(388, 279, 274, 175)},
        // The same area as a strip over three times as wide as high.
        {{1000, 800}, {{200, 300, 500, 70}}, std::nullopt},
        // 0.02 of 2000 x 1600 is 64 000: the polygon of 320 x 200 encloses 319 x 199, under it;
        // that of 330 x 200 is over it.
        {{2000, 1600}, {{800, 700, 320, 200}}, std::nullopt},
        {{2000, 1600}, {{800, 700, 330, 200}}, cv::Rect(784, 670, 362, 250)},
    };
    for (const auto& c : cases) {
        const cv::Mat image = screen_with(c.screen, c.felts);
        EXPECT_EQ(detect_table_rect(image), c.window) << c.felts[0];
        EXPECT_EQ(find_tables(image), find_tables_full(image)) << c.felts[0];
    }
    // A square frame of felt is no table either.
    cv::Mat frame = screen_with({1000, 800}, {{300, 200, 250, 250}});
    frame(cv::Rect(325, 225, 200, 200)).setTo(cv::Scalar(128, 128, 128));
    EXPECT_FALSE(detect_table_rect(frame));
}

TEST(TableDetection, EveryTableLargestFirst) {
    // Three windows: 600 x 300 felt, 400 x 220 and 300 x 160 (each 0.03 of the screen or more),
    // and a small felt patch that is no table.
    const cv::Mat image = screen_with(
        {1920, 1080},
        {{100, 500, 400, 220}, {1000, 100, 600, 300}, {1400, 700, 300, 160}, {50, 50, 60, 40}});
    const auto tables = find_tables(image);
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].felt, cv::Rect(1000, 100, 600, 300));
    EXPECT_EQ(tables[0].window, cv::Rect(970, 55, 660, 375));
    EXPECT_EQ(tables[1].felt, cv::Rect(100, 500, 400, 220));
    EXPECT_EQ(tables[2].felt, cv::Rect(1400, 700, 300, 160));
    EXPECT_DOUBLE_EQ(tables[2].felt_area, 299.0 * 159.0);
    EXPECT_EQ(tables, find_tables_full(image));
    EXPECT_EQ(detect_table_rect(image), tables[0].window);
}

// The reduced copy only says where to look: what is found is worked out at full size, so it is
// what the full-size detection finds, also where felt lies close together or round a window.
TEST(TableDetection, ReducedCopyFindsWhatFullSizeFinds) {
    std::vector<cv::Mat> screens;
    // Two felts 10 pixels apart (the closing joins them), and felt 3 pixels wide between two.
    screens.push_back(screen_with({1600, 900}, {{200, 200, 500, 300}, {710, 200, 500, 300}}));
    screens.push_back(
        screen_with({1600, 900}, {{200, 200, 500, 300}, {700, 340, 100, 3}, {800, 200, 500, 300}}));
    // A table inside a grey window on a felt-coloured wallpaper: no outer contour of its own.
    cv::Mat wallpaper = screen_with({1600, 1000}, {{0, 0, 1600, 1000}});
    wallpaper(cv::Rect(300, 200, 800, 500)).setTo(cv::Scalar(128, 128, 128));
    wallpaper(cv::Rect(340, 260, 720, 400)).setTo(cv::Scalar(30, 100, 30));
    screens.push_back(wallpaper);
    // Felt touching the screen's edges, a dotted felt pattern that the reduced copy blurs.
    screens.push_back(screen_with({1600, 900}, {{0, 0, 600, 330}, {1000, 570, 600, 330}}));
    cv::Mat dotted = screen_with({1600, 900}, {{300, 200, 700, 400}});
    for (int y = 200; y < 600; y += 2) {
        for (int x = 300; x < 1000; x += 2) {
            dotted.at<cv::Vec3b>(y, x) = cv::Vec3b(128, 128, 128);
        }
    }
    screens.push_back(dotted);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const auto full = find_tables_full(screens[i]);
        EXPECT_EQ(find_tables(screens[i]), full) << "screen " << i;
    }
    EXPECT_EQ(find_tables_full(screens[0]).size(), 1u);
    EXPECT_TRUE(find_tables_full(screens[2]).empty());
}

TEST(TableDetection, EveryFeltRangeCounts) {
    // One colour inside each range (as BGR), on a grey screen.
    const std::vector<cv::Scalar> felts = {
        cv::Scalar(40, 80, 120), // brown, hue 15
        cv::Scalar(30, 30, 120), // red, hue 0
        cv::Scalar(30, 100, 30), // green, hue 60
        cv::Scalar(20, 70, 60),  // dark olive, value 70
        cv::Scalar(120, 60, 30), // blue, hue 105
        cv::Scalar(90, 30, 120), // purple red, hue 163
    };
    for (const auto& colour : felts) {
        cv::Mat image(800, 1000, CV_8UC3, cv::Scalar(128, 128, 128));
        image(cv::Rect(200, 200, 500, 300)).setTo(colour);
        EXPECT_EQ(cv::countNonZero(felt_mask(image)), 500 * 300) << colour;
        EXPECT_TRUE(detect_table_rect(image).has_value()) << colour;
    }
}

// Paints one table; returns its path.
std::string painted(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
    const std::string out = dir.path() + "/" + name;
    args.insert(args.begin(), {"--out", out});
    const auto r = run_process(lt::program_path("table_renderer"), args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
}

TEST(LocalAnalyzerCommand, UsageReadingAndFailure) {
    const std::string program = lt::program_path("local_analyzer");
    auto r = run_process(program, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Usage: local_analyzer <image_path>\n");

    r = run_process(program, {"/nonexistent/table.png"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Image not found: /nonexistent/table.png\n");

    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const TempDir dir;
    const std::string shot = painted(dir, "flop.png",
                                     {"--hero", "As Kd", "--board", "Qs Jh 2c", "--players", "6",
                                      "--pot", "0.37", "--seed", "5"});
    r = run_process(program, {shot});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n"
                     "  \"players\": 6,\n"
                     "  \"street\": \"flop\",\n"
                     "  \"hero\": \"As Kd\",\n"
                     "  \"board\": \"Qs Jh 2c\",\n"
                     "  \"pot\": 0.0,\n"
                     "  \"hero_stack\": 0.0,\n"
                     "  \"hero_action\": null,\n"
                     "  \"position\": null,\n"
                     "  \"hand_id\": null,\n"
                     "  \"stakes\": null,\n"
                     "  \"best_hand\": null,\n"
                     "  \"players_in_hand\": null\n"
                     "}\n");
    EXPECT_TRUE(r.err.rfind("\n--- Completed in ", 0) == 0) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 7), "ms ---\n") << r.err;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename().string().rfind("debug_cv", 0), 0u) << entry.path();
    }
}

TEST(LocalAnalyzerCommand, DebugImagesAndSkipCrop) {
    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const TempDir dir;
    const std::string shot = painted(dir, "screen.png",
                                     {"--width", "1024", "--height", "640", "--screen", "1920x1080",
                                      "--at", "300,200", "--street", "turn", "--seed", "8"});
    const std::string program = lt::program_path("local_analyzer");
    // The folder the run names on its first line, beside the image.
    const auto folder_of = [&](const std::string& err) {
        const std::string lead = "[DEBUG] Images in: ";
        const auto at = err.find(lead);
        return at == std::string::npos
                   ? fs::path()
                   : fs::path(err.substr(at + lead.size(), err.find('\n', at) - at - lead.size()));
    };

    // "true" does not skip the crop: the window is found and enlarged by 2.
    auto r = run_process(program, {shot}, std::nullopt, std::chrono::seconds(60),
                         {"LOCAL_CV_DEBUG=1", "LOCAL_CV_SKIP_CROP=true"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    fs::path debug = folder_of(r.err);
    EXPECT_EQ(debug.parent_path(), fs::path(dir.path())) << r.err;
    const std::string crop_line = "[DEBUG] Original: 1920x1080, Cropped: ";
    ASSERT_NE(r.err.find(crop_line), std::string::npos) << r.err;
    const std::string rest = r.err.substr(r.err.find(crop_line) + crop_line.size());
    const int crop_w = std::stoi(rest);
    const int crop_h = std::stoi(rest.substr(rest.find('x') + 1));
    EXPECT_NEAR(crop_w, 1024, 8) << r.err;
    EXPECT_NEAR(crop_h, 640, 8) << r.err;
    for (const char* file :
         {"1_cropped_table.png", "2_region_hero_cards.png", "2_region_board_cards.png"}) {
        EXPECT_TRUE(fs::exists(debug / file)) << file;
    }
    const cv::Mat table = cv::imread((debug / "1_cropped_table.png").string());
    EXPECT_EQ(table.cols, crop_w * 2);
    EXPECT_EQ(table.rows, crop_h * 2);
    const cv::Mat hero = cv::imread((debug / "2_region_hero_cards.png").string());
    EXPECT_NE(r.err.find("[DEBUG] Region 'hero_cards': " + std::to_string(hero.cols) + "x" +
                         std::to_string(hero.rows) + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[DEBUG] Region 'board_cards': "), std::string::npos);
    EXPECT_NE(r.out.find("\"street\": \"turn\""), std::string::npos) << r.out;

    // "1" skips it: the whole screen is the table, not enlarged.
    r = run_process(program, {shot}, std::nullopt, std::chrono::seconds(60),
                    {"LOCAL_CV_DEBUG=1", "LOCAL_CV_SKIP_CROP=1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("[DEBUG] Original: 1920x1080, Cropped: 1920x1080\n"), std::string::npos)
        << r.err;
    const fs::path again = folder_of(r.err);
    EXPECT_NE(again, debug); // a new folder for each reading
    EXPECT_EQ(cv::imread((again / "1_cropped_table.png").string()).cols, 1920);

    // Debug off: nothing new is written.
    const auto entries = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
            ++n;
        }
        return n;
    };
    const std::size_t before = entries();
    r = run_process(program, {shot}, std::nullopt, std::chrono::seconds(60),
                    {"LOCAL_CV_DEBUG=true"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("[DEBUG]"), std::string::npos) << r.err;
    EXPECT_EQ(entries(), before);
}

TEST(LocalAnalyzerCommand, AllTablesLargestFirst) {
    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const TempDir dir;
    const std::string shot = painted(
        dir, "two.png",
        {"--width",       "960",     "--height",    "540",    "--screen",      "1920x1080",
         "--at",          "900,100", "--hero",      "Ah Kd",  "--board",       "Qs Jh 2c 9d",
         "--players",     "5",       "--second-at", "40,400", "--second-size", "800x450",
         "--second-felt", "blue",    "--seed",      "21"});
    std::ifstream in(fs::path(shot).replace_extension(".json"));
    const auto truth = nlohmann::json::parse(in);
    const std::string program = lt::program_path("local_analyzer");
    auto r = run_process(program, {"--all", shot});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto all = nlohmann::json::parse(r.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 2u) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& t = i == 0 ? truth : truth["second"];
        const auto& rect = all[i]["rectangle"];
        const cv::Rect found(rect["x"], rect["y"], rect["width"], rect["height"]);
        const cv::Rect window(t["window"]["x"], t["window"]["y"], t["window"]["width"],
                              t["window"]["height"]);
        EXPECT_GE(lt::iou(found, window), 0.95) << i << ": " << r.out;
        const auto& reading = all[i]["reading"];
        EXPECT_EQ(reading["hero"], t["hero"]) << i;
        EXPECT_EQ(reading["board"], t["board"]) << i;
        EXPECT_EQ(reading["players"], t["players"]) << i;
        EXPECT_EQ(reading["street"], t["street"]) << i;
    }
    EXPECT_EQ(all[0]["reading"]["hero"], "Ah Kd");
    // Without --all: the largest table's reading alone, as before.
    const auto one = run_process(program, {shot});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(nlohmann::json::parse(one.out), all[0]["reading"]);
    EXPECT_EQ(one.out.find('['), std::string::npos);

    r = run_process(program, {"--all"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Usage: local_analyzer [--all] <image_path>\n");
}

// Black tens on the board of a 1120 x 700 window: character mode took them for twos.
TEST(PaintedTables, BoardTensOfA1120x700Window) {
    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const TempDir dir;
    for (const char* felt : {"green", "brown"}) {
        const std::string shot = painted(dir, std::string(felt) + ".png",
                                         {"--width", "1120", "--height", "700", "--felt", felt,
                                          "--board", "Tc 2d Ts 6h Th", "--hero", "As Kd"});
        EXPECT_EQ(analyze_local(shot)["board"], "Tc 2d Ts 6h Th") << felt;
    }
}

TEST(PaintedTables, FoldedSeatsShowNoBacksAndLeaveTheHand) {
    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const TempDir dir;
    struct Case {
        int players;
        int folded;
        const char* felt;
        const char* size;
    };
    // Every felt, small and large windows, no fold to all but one opponent folded.
    const Case cases[] = {{6, 2, "green", "1280x720"},
                          {8, 0, "blue", "1600x900"},
                          {8, 6, "red", "1024x640"},
                          {3, 1, "brown", "1920x1080"},
                          {5, 3, "green", "800x500"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string size = c.size;
        const std::string name = "folded" + std::to_string(n++) + ".png";
        const std::string shot =
            painted(dir, name,
                    {"--players", std::to_string(c.players), "--folded", std::to_string(c.folded),
                     "--felt", c.felt, "--width", size.substr(0, size.find('x')), "--height",
                     size.substr(size.find('x') + 1), "--street", "flop", "--seed",
                     std::to_string(40 + n)});
        std::ifstream truth_file(shot.substr(0, shot.size() - 4) + ".json");
        const ordered_json truth = ordered_json::parse(truth_file);
        ASSERT_EQ(truth["players_in_hand"], c.players - c.folded) << name;
        const ordered_json reading = analyze_local(shot);
        EXPECT_EQ(reading["players_in_hand"], c.players - c.folded) << name << " " << c.felt;
        // The seats of the folded players still count at the table.
        EXPECT_EQ(reading["players"], c.players) << name;
    }
    // Without seat cards the stand-in cannot tell who is in the hand.
    const std::string plain = painted(dir, "plain.png", {"--players", "6", "--seed", "3"});
    EXPECT_TRUE(analyze_local(plain)["players_in_hand"].is_null());
}

TEST(DebugOutput, EmptyRegionsAreReportedAndTheReadingGoesOn) {
    const TempDir dir;
    const std::string image_path = dir.path() + "/shot.png";
    std::ostringstream log;
    const std::string folder = write_debug_output(
        image_path, cv::Mat(1, 1, CV_8UC3, cv::Scalar(9, 9, 9)), {1, 1}, {1, 1}, "", log);
    const std::string text = log.str();
    EXPECT_EQ(text.rfind("[DEBUG] Images in: " + folder + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("[DEBUG] Original: 1x1, Cropped: 1x1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[DEBUG] Region 'hero_cards' error: "), std::string::npos) << text;
    EXPECT_NE(text.find("[DEBUG] Region 'board_cards' error: "), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(folder + "/1_cropped_table.png"));

    // An image in a folder that does not exist: no folder can be made, the reading fails.
    EXPECT_THROW(write_debug_output(dir.path() + "/missing/shot.png",
                                    cv::Mat(30, 30, CV_8UC3, cv::Scalar(0, 0, 0)), {30, 30},
                                    {30, 30}, "", log),
                 feltwise::RuntimeError);
}

// Debug images beside an image in a shared folder: each reading gets a new private folder, so a
// link planted under the old fixed names is never written through, and the crops (the hero's
// cards) are readable by the user alone.
TEST(DebugOutput, PrivateFolderAndFilesThatFollowNoPlantedLink) {
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0); // stands for the system's temporary folder
    const std::string victim = dir.write("victim.txt", "untouched");
    fs::create_directory(dir.path() + "/debug_cv");
    for (const char* name : {"1_cropped_table.png", "2_region_hero_cards.png"}) {
        fs::create_symlink(victim, dir.path() + "/debug_cv/" + name);
    }
    const cv::Mat table(720, 1280, CV_8UC3, cv::Scalar(40, 120, 40));
    std::ostringstream log;
    const std::string first =
        write_debug_output(dir.path() + "/shot.png", table, {1280, 720}, {1280, 720}, "", log);
    const std::string second =
        write_debug_output(dir.path() + "/shot.png", table, {1280, 720}, {1280, 720}, "", log);
    EXPECT_NE(first, second);
    std::ifstream in(victim);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "untouched");
    for (const std::string& folder : {first, second}) {
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir.path()));
        EXPECT_EQ(fs::path(folder).filename().string().rfind("debug_cv-", 0), 0u) << folder;
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        for (const char* file :
             {"1_cropped_table.png", "2_region_hero_cards.png", "2_region_board_cards.png"}) {
            ASSERT_EQ(::lstat((folder + "/" + file).c_str(), &st), 0) << file;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
        }
    }
}

// A folder handed over by the caller is used only when it is the user's own and closed to
// others; links inside it are replaced, never followed.
TEST(DebugOutput, GivenFolderMustBePrivate) {
    const TempDir dir;
    const std::string victim = dir.write("victim.txt", "untouched");
    const cv::Mat table(720, 1280, CV_8UC3, cv::Scalar(40, 120, 40));
    std::ostringstream log;
    const std::string mine = dir.path() + "/mine";
    fs::create_directory(mine);
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    fs::create_symlink(victim, mine + "/1_cropped_table.png");
    EXPECT_EQ(
        write_debug_output(dir.path() + "/shot.png", table, {1280, 720}, {1280, 720}, mine, log),
        mine);
    EXPECT_FALSE(fs::is_symlink(mine + "/1_cropped_table.png"));
    EXPECT_FALSE(cv::imread(mine + "/1_cropped_table.png").empty());
    std::ifstream in(victim);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "untouched");

    const std::string open_to_all = dir.path() + "/open";
    fs::create_directory(open_to_all);
    ASSERT_EQ(::chmod(open_to_all.c_str(), 0755), 0);
    const std::string link = dir.path() + "/link";
    fs::create_directory_symlink(mine, link);
    for (const std::string& bad : {open_to_all, link, victim, dir.path() + "/nothing"}) {
        EXPECT_THROW(
            write_debug_output(dir.path() + "/shot.png", table, {1280, 720}, {1280, 720}, bad, log),
            feltwise::RuntimeError)
            << bad;
    }
}

TEST(PaintedTables, SampleOfFortyCropsAndReadsTheTable) {
    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const lt::Measure m = lt::measure(lt::random_specs(40, 7));
    m.print(std::cout);
    EXPECT_EQ(m.tables, 40);
    lt::expect_sample_bars(m);
}

// Windows from 7 % of the screen up to 85 % of it (a 1478x923 window on 1920x1080 among them),
// two beside a second table.
TEST(PaintedTables, SampleOfScreensWithWindowsOfAnySize) {
    ASSERT_TRUE(lt::have_renderer()) << "table_renderer is missing from the build";
    const lt::Measure m = lt::measure(lt::screen_specs(14, 11));
    m.print(std::cout);
    EXPECT_EQ(m.tables, 14);
    EXPECT_EQ(m.two_tables, 2);
    lt::expect_screen_bars(m);
}

} // namespace
