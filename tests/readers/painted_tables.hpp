#pragma once
// Tables painted by the stand-in client (tools/table_renderer) for the card recognizer's tests,
// and a tally of how the recognizer read them.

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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace feltwise::readers::painted {

using feltwise::testing::program_path;

inline bool have_renderer() {
    return std::filesystem::exists(program_path("table_renderer"));
}

inline std::vector<std::string> split_cards(const nlohmann::json& value) {
    std::vector<std::string> cards;
    if (value.is_string()) {
        std::istringstream in(value.get<std::string>());
        for (std::string card; in >> card;) {
            cards.push_back(card);
        }
    }
    return cards;
}

inline std::string join(const std::vector<std::string>& cards) {
    std::string text;
    for (const auto& card : cards) {
        text += (text.empty() ? "" : " ") + card;
    }
    return text.empty() ? "-" : text;
}

struct TableSpec {
    int seed = 1;
    int width = 1280;
    int height = 720;
    std::string felt = "green";
    int players = 6;
};

struct Rendered {
    cv::Mat image; // as the recognizer receives it (enlarged like the local analyzer does)
    std::vector<std::string> hero;
    std::vector<std::string> board;
    std::string describe;
};

// Paints one window-only table with cards dealt from the seed and reads its truth file. The
// image is enlarged as the local analyzer enlarges it: by 3 below 800 pixels wide, by 2 below
// 1200, bicubic.
inline Rendered render(const std::string& dir, const TableSpec& spec) {
    const std::string out = dir + "/table_" + std::to_string(spec.seed) + ".png";
    const auto r = feltwise::testing::run_process(
        program_path("table_renderer"),
        {"--out", out, "--width", std::to_string(spec.width), "--height",
         std::to_string(spec.height), "--felt", spec.felt, "--players",
         std::to_string(spec.players), "--seed", std::to_string(spec.seed)});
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
    table.describe = "seed " + std::to_string(spec.seed) + " " + std::to_string(spec.width) + "x" +
                     std::to_string(spec.height) + " " + spec.felt;
    std::filesystem::remove(out);
    std::filesystem::remove(json_path);
    return table;
}

// Paints the tables two at a time (painting costs far more than reading) and hands each to
// `read` in order.
template <typename Read> void for_each_painted(const std::vector<TableSpec>& specs, Read read) {
    const feltwise::testing::TempDir dir;
    for (std::size_t i = 0; i < specs.size(); i += 2) {
        Rendered first;
        Rendered second;
        std::thread other;
        if (i + 1 < specs.size()) {
            other = std::thread([&] { second = render(dir.path(), specs[i + 1]); });
        }
        first = render(dir.path(), specs[i]);
        if (other.joinable()) {
            other.join();
        }
        read(first);
        if (i + 1 < specs.size()) {
            read(second);
        }
    }
}

// Window sizes and felts the accuracy runs cycle through: client windows of 640 to 1920 pixels
// wide at 16:9 and 16:10, the sizes the stand-in client supports. Those under 1200 pixels wide
// are enlarged before reading, so hero and board cards come at many pixel sizes.
inline std::vector<TableSpec> table_mix(int count, int first_seed) {
    static const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}, {1600, 1000},
                                                {1366, 768}, {1024, 640},  {960, 540},
                                                {1440, 900}, {720, 450}};
    static const char* felts[] = {"green", "blue", "red", "brown"};
    std::vector<TableSpec> specs;
    for (int i = 0; i < count; ++i) {
        const auto [w, h] = sizes[i % std::size(sizes)];
        specs.push_back({first_seed + i, w, h, felts[(i / std::size(sizes)) % 4], 2 + i % 7});
    }
    return specs;
}

// Window-only tables at random supported sizes (widths 640 to 1920, even, at 16:9 or 16:10) and
// felts, few of them sizes the templates are cut from: the check that the templates carry over.
inline std::vector<TableSpec> random_size_mix(int count, int first_seed, unsigned rng_seed) {
    static const char* felts[] = {"green", "blue", "red", "brown"};
    std::mt19937 rng(rng_seed);
    std::vector<TableSpec> specs;
    for (int i = 0; i < count; ++i) {
        TableSpec t;
        t.seed = first_seed + i;
        t.width = std::uniform_int_distribution<int>(320, 960)(rng) * 2;
        t.height = rng() % 2 != 0 ? t.width * 9 / 16 : t.width * 10 / 16;
        t.felt = felts[rng() % 4];
        t.players = 2 + static_cast<int>(rng() % 7);
        specs.push_back(t);
    }
    return specs;
}

// Cards shown and read, and which step settled each read card.
struct Tally {
    int tables = 0;
    int shown = 0;
    int right = 0;
    int invented = 0;
    int rank_wrong = 0;
    int suit_wrong = 0;
    int by_hero_template = 0;
    int by_template_and_ocr = 0;
    int by_ocr = 0;
    int by_rank_fallback = 0;
    int by_whole_card = 0;
    int unread = 0;
    std::uint64_t ocr_calls = 0;
    int cards_read = 0;
    std::vector<std::string> misreads;

    void add(const std::string& where, const std::vector<std::string>& truth,
             const std::vector<CardReading>& read) {
        shown += static_cast<int>(truth.size());
        cards_read += static_cast<int>(read.size());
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
                if (i < truth.size() && card.card.size() == 2) {
                    rank_wrong += card.card[0] != truth[i][0];
                    suit_wrong += card.card[1] != truth[i][1];
                }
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

    // Reads the hero's cards of a painted table and, unless told otherwise, the board.
    void read(const Rendered& table, bool with_board = true) {
        ASSERT_FALSE(table.image.empty()) << table.describe;
        ++tables;
        const auto before = ocr_call_count();
        add(table.describe + " hero", table.hero,
            recognize_cards_detailed(table.image, "hero_cards"));
        if (with_board) {
            add(table.describe + " board", table.board,
                recognize_cards_detailed(table.image, "board_cards"));
        }
        ocr_calls += ocr_call_count() - before;
    }

    double accuracy() const { return shown > 0 ? 100.0 * right / shown : 0.0; }

    void print(std::ostream& out) const {
        out << "tables " << tables << ", cards shown " << shown << ", read right " << right << " ("
            << accuracy() << " %), rank wrong " << rank_wrong << ", suit wrong " << suit_wrong
            << ", invented " << invented << "\n"
            << "settled by: hero templates " << by_hero_template << ", hero templates + OCR "
            << by_template_and_ocr << ", OCR " << by_ocr << ", board rank templates "
            << by_rank_fallback << ", whole-card templates " << by_whole_card << ", unread "
            << unread << "\n"
            << "OCR engine calls " << ocr_calls << " ("
            << (cards_read > 0 ? static_cast<double>(ocr_calls) / cards_read : 0.0)
            << " per card read)\n";
        for (const auto& line : misreads) {
            out << "  " << line << "\n";
        }
    }
};

// The recognizer's bar: at least 99.5 % of the cards shown read right, none invented.
inline void expect_accurate(const Tally& tally) {
    EXPECT_GE(tally.right * 1000, tally.shown * 995) << tally.right << " of " << tally.shown;
    EXPECT_EQ(tally.invented, 0);
}

} // namespace feltwise::readers::painted
