// The card recognizer on screenshots of the stand-in client (tools/table_renderer): random cards,
// several window sizes and felt colours, window-only shots, enlarged as the local analyzer
// enlarges them before it calls recognize_cards.
#include "Image2-Json/card_recognizer.hpp"

#include "Image2-Json/ocr_engine.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace feltwise::readers {
namespace {

using feltwise::testing::run_process;
using feltwise::testing::TempDir;

std::string program_path(const std::string& name) {
    return std::string(FELTWISE_BIN_DIR) + "/" + name;
}

std::vector<std::string> split_cards(const nlohmann::json& value) {
    std::vector<std::string> cards;
    if (value.is_string()) {
        std::istringstream in(value.get<std::string>());
        for (std::string card; in >> card;) {
            cards.push_back(card);
        }
    }
    return cards;
}

std::string join(const std::vector<std::string>& cards) {
    std::string text;
    for (const auto& card : cards) {
        text += (text.empty() ? "" : " ") + card;
    }
    return text.empty() ? "-" : text;
}

struct Rendered {
    cv::Mat image; // as the recognizer receives it (enlarged like the local analyzer does)
    std::vector<std::string> hero;
    std::vector<std::string> board;
    std::string describe;
};

// Paints one table and reads its truth file; the enlargement is the local analyzer's: by 3 below
// 800 pixels wide, by 2 below 1200, bicubic.
Rendered render(const TempDir& dir, int seed, int width, int height, const std::string& felt,
                int players) {
    const std::string out = dir.path() + "/table_" + std::to_string(seed) + ".png";
    const auto r = run_process(program_path("table_renderer"),
                               {"--out", out, "--width", std::to_string(width), "--height",
                                std::to_string(height), "--felt", felt, "--players",
                                std::to_string(players), "--seed", std::to_string(seed)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Rendered table;
    table.image = cv::imread(out, cv::IMREAD_COLOR);
    const std::string json_path = std::filesystem::path(out).replace_extension(".json").string();
    std::ifstream in(json_path);
    const nlohmann::json truth = nlohmann::json::parse(in, nullptr, false);
    EXPECT_FALSE(truth.is_discarded()) << json_path;
    if (!truth.is_discarded()) {
        table.hero = split_cards(truth["hero"]);
        table.board = split_cards(truth["board"]);
    }
    const int factor = table.image.cols < 800 ? 3 : table.image.cols < 1200 ? 2 : 1;
    if (factor > 1 && !table.image.empty()) {
        cv::resize(table.image, table.image,
                   cv::Size(table.image.cols * factor, table.image.rows * factor), 0, 0,
                   cv::INTER_CUBIC);
    }
    table.describe = "seed " + std::to_string(seed) + " " + std::to_string(width) + "x" +
                     std::to_string(height) + " " + felt;
    std::filesystem::remove(out);
    return table;
}

bool have_renderer() {
    return std::filesystem::exists(program_path("table_renderer"));
}

struct Tally {
    int shown = 0;
    int right = 0;
    int invented = 0;
    int by_hero_template = 0;
    int by_template_and_ocr = 0;
    int by_ocr = 0;
    int by_rank_fallback = 0;
    int by_whole_card = 0;
    int unread = 0;
    std::uint64_t ocr_calls = 0;
    std::vector<std::string> misreads;

    void add(const std::string& where, const std::vector<std::string>& truth,
             const std::vector<CardReading>& read) {
        shown += static_cast<int>(truth.size());
        if (read.size() > truth.size()) {
            invented += static_cast<int>(read.size() - truth.size());
        }
        bool all_right = read.size() == truth.size();
        for (std::size_t i = 0; i < read.size(); ++i) {
            const CardReading& card = read[i];
            if (i < truth.size() && card.card == truth[i]) {
                ++right;
            } else {
                all_right = false;
            }
            if (card.whole_card) {
                ++by_whole_card;
            } else if (card.card.find('?') != std::string::npos) {
                ++unread;
            } else {
                switch (card.rank_stage) {
                case RankStage::hero_template:
                    ++by_hero_template;
                    break;
                case RankStage::hero_template_ocr:
                    ++by_template_and_ocr;
                    break;
                case RankStage::ocr:
                    ++by_ocr;
                    break;
                case RankStage::rank_fallback:
                    ++by_rank_fallback;
                    break;
                case RankStage::none:
                    ++unread;
                    break;
                }
            }
        }
        if (!all_right) {
            std::vector<std::string> strings;
            for (const auto& card : read) {
                strings.push_back(card.card + "(" + card.rank_suit + " " +
                                  std::to_string(card.confidence).substr(0, 5) + ")");
            }
            misreads.push_back(where + ": shown " + join(truth) + ", read " + join(strings));
        }
    }
};

TEST(RecognizerAccuracy, ReadsStandInClientTables) {
    if (!have_renderer()) {
        GTEST_SKIP() << "table_renderer is not built";
    }
    ASSERT_FALSE(_load_templates()->empty()) << "no whole-card templates at " << recognizer_dir();
    const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}, {1600, 900},  {1366, 768},
                                         {1024, 640}, {960, 540},   {2560, 1440}, {720, 450}};
    const char* felts[] = {"green", "blue", "red", "brown"};
    constexpr int TABLES = 240;
    TempDir dir;
    Tally tally;
    for (int i = 0; i < TABLES; ++i) {
        const auto [w, h] = sizes[i % std::size(sizes)];
        const Rendered table = render(dir, 1000 + i, w, h, felts[(i / 2) % 4], 2 + i % 7);
        ASSERT_FALSE(table.image.empty()) << table.describe;
        const auto before = ocr_call_count();
        tally.add(table.describe + " hero", table.hero,
                  recognize_cards_detailed(table.image, "hero_cards"));
        tally.add(table.describe + " board", table.board,
                  recognize_cards_detailed(table.image, "board_cards"));
        tally.ocr_calls += ocr_call_count() - before;
    }
    const double accuracy = 100.0 * tally.right / tally.shown;
    std::cout << "tables " << TABLES << ", cards shown " << tally.shown << ", read right "
              << tally.right << " (" << accuracy << " %), invented " << tally.invented << "\n"
              << "settled by: hero templates " << tally.by_hero_template
              << ", hero templates + OCR " << tally.by_template_and_ocr << ", OCR " << tally.by_ocr
              << ", board rank templates " << tally.by_rank_fallback << ", whole-card templates "
              << tally.by_whole_card << ", unread " << tally.unread << "\n"
              << "OCR engine calls " << tally.ocr_calls << " ("
              << static_cast<double>(tally.ocr_calls) / tally.shown << " per card)\n";
    for (const auto& line : tally.misreads) {
        std::cout << "  " << line << "\n";
    }
    RecordProperty("accuracy_percent", std::to_string(accuracy));
    EXPECT_GE(tally.right * 1000, tally.shown * 995);
    EXPECT_EQ(tally.invented, 0);
}

TEST(RecognizerAccuracy, ThreadsReadTheSameAsOneThread) {
    if (!have_renderer()) {
        GTEST_SKIP() << "table_renderer is not built";
    }
    TempDir dir;
    std::vector<Rendered> tables;
    for (int i = 0; i < 6; ++i) {
        tables.push_back(render(dir, 500 + i, 1280, 720, i % 2 ? "blue" : "green", 6));
    }
    std::vector<std::vector<std::string>> alone;
    for (const auto& table : tables) {
        alone.push_back(recognize_cards(table.image, "board_cards"));
        auto hero = recognize_cards(table.image, "hero_cards");
        alone.back().insert(alone.back().end(), hero.begin(), hero.end());
    }
    std::vector<std::vector<std::string>> together(tables.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = static_cast<std::size_t>(t); i < tables.size(); i += 3) {
                together[i] = recognize_cards(tables[i].image, "board_cards");
                auto hero = recognize_cards(tables[i].image, "hero_cards");
                together[i].insert(together[i].end(), hero.begin(), hero.end());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(together, alone);
}

TEST(RecognizerAccuracy, GrayScreenshotFallsBackToWholeCards) {
    if (!have_renderer()) {
        GTEST_SKIP() << "table_renderer is not built";
    }
    TempDir dir;
    const Rendered table = render(dir, 77, 1280, 720, "green", 4);
    cv::Mat gray;
    cv::cvtColor(table.image, gray, cv::COLOR_BGR2GRAY);
    const auto read = recognize_cards_detailed(gray, "hero_cards");
    ASSERT_EQ(read.size(), 2u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].rank_suit.back(), '?'); // no colour, no suit
        EXPECT_TRUE(read[i].whole_card);
        EXPECT_EQ(read[i].card, table.hero[i]);
    }
}

TEST(CardRecognizerCommand, PrintsBothRegions) {
    if (!have_renderer()) {
        GTEST_SKIP() << "table_renderer is not built";
    }
    TempDir dir;
    const std::string out = dir.path() + "/river.png";
    const auto painted = run_process(program_path("table_renderer"),
                                     {"--out", out, "--hero", "Ah Td", "--board", "Th 7c 2d"});
    ASSERT_EQ(painted.exit_code, 0) << painted.err;
    const auto r = run_process(program_path("card_recognizer"), {out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Loaded 52 card templates\nhero_cards: Ah Td\nboard_cards: Th 7c 2d\n");
    const auto board = run_process(program_path("card_recognizer"), {out, "board_cards"});
    EXPECT_EQ(board.out, "Loaded 52 card templates\nboard_cards: Th 7c 2d\n");
}

} // namespace
} // namespace feltwise::readers
