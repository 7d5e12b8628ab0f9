// Card recognizer benchmark: recognize_cards per region on 1280 x 720 tables painted by the
// stand-in client (table_renderer, beside this program). Reports OCR engine calls per card and a
// signature of what was read, so a speed change that alters a reading shows at once.
#include "Image2-Json/card_recognizer.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "platform/project_root.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace readers = feltwise::readers;

// A painted table image together with the cards it was painted with; the recognizer's readings are
// scored against these.
struct Table {
    cv::Mat image;
    std::vector<std::string> hero;
    std::vector<std::string> board;
};

// Joins cards with single spaces and no leading or trailing space, the form table_renderer takes
// for --hero and --board; an empty list gives an empty string.
std::string join(const std::vector<std::string>& cards) {
    std::string text;
    for (const auto& card : cards) {
        text += (text.empty() ? "" : " ") + card;
    }
    return text;
}

// Eight tables with seeded random cards: boards of 3, 4 and 5 cards, one felt each.
const std::vector<Table>& tables() {
    // Built once on first use by a static initializer, so every benchmark scores the same images.
    // The fixed seed gives the same cards on every run, and each table reshuffles a full deck, so
    // its hero and board never share a card. Board sizes follow 3 + i % 3, giving tables 0 to 7
    // boards of 3, 4, 5, 3, 4, 5, 3, 4 cards, and felts repeat every four tables.
    static const std::vector<Table> all = [] {
        const auto renderer = feltwise::executable_dir() / "table_renderer";
        if (!std::filesystem::exists(renderer)) {
            throw std::runtime_error("table_renderer not found beside the benchmark");
        }
        const auto dir = std::filesystem::temp_directory_path() / "feltwise-recognizer-bench";
        std::filesystem::create_directories(dir);
        std::mt19937 rng(20261215);
        const char* felts[] = {"green", "blue", "red", "brown"};
        std::vector<Table> made;
        for (int i = 0; i < 8; ++i) {
            std::vector<std::string> deck = readers::ALL_CARDS();
            std::shuffle(deck.begin(), deck.end(), rng);
            Table table;
            table.hero = {deck[0], deck[1]};
            table.board.assign(deck.begin() + 2, deck.begin() + 2 + 3 + i % 3);
            const auto file = dir / ("table_" + std::to_string(i) + ".png");
            std::string command = "'";
            command += renderer.string();
            command += "' --out '";
            command += file.string();
            command += "' --width 1280 --height 720 --hero '";
            command += join(table.hero);
            command += "' --board '";
            command += join(table.board);
            command += "' --felt ";
            command += felts[i % 4];
            command += " --seed ";
            command += std::to_string(i + 1);
            command += " > /dev/null";
            // Any non-zero status, including a renderer that could not be started, throws and
            // stops the whole benchmark before any timing.
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("table_renderer failed: " + command);
            }
            table.image = cv::imread(file.string(), cv::IMREAD_COLOR);
            made.push_back(std::move(table));
        }
        return made;
    }();
    return all;
}

void recognize_region(benchmark::State& state, const char* region) {
    const auto& all = tables();
    // Templates and this thread's engine are set up once, outside the timing.
    readers::recognize_cards(all[0].image, region);
    // The counters and the FNV-1a signature accumulate over every iteration, so the reported
    // figures cover all tables visited, not just the last.
    std::uint64_t cards = 0;
    std::uint64_t right = 0;
    std::uint64_t signature = 1469598103934665603ull;
    const std::uint64_t calls_before = readers::ocr_call_count();
    std::size_t next = 0;
    for (auto _ : state) {
        // Cycles through the eight tables in order, wrapping with the modulo.
        const Table& table = all[next++ % all.size()];
        const auto read = readers::recognize_cards(table.image, region);
        benchmark::DoNotOptimize(read.data());
        // Only the exact name "hero_cards" is scored against the hero cards; any other region is
        // scored against the board.
        const auto& truth = std::string(region) == "hero_cards" ? table.hero : table.board;
        for (std::size_t i = 0; i < read.size(); ++i) {
            // A match counts only at the same position; extra cards read beyond the truth add to
            // the total but never to the right count.
            right += i < truth.size() && read[i] == truth[i];
            for (char c : read[i]) {
                signature = (signature ^ static_cast<unsigned char>(c)) * 1099511628211ull;
            }
        }
        cards += read.size();
    }
    const double calls = static_cast<double>(readers::ocr_call_count() - calls_before);
    // With no card read, both ratios report 0 rather than dividing by zero.
    state.counters["ocr_calls_per_card"] = cards > 0 ? calls / static_cast<double>(cards) : 0.0;
    state.counters["cards_right"] = cards > 0 ? static_cast<double>(right) / cards : 0.0;
    // The 64-bit hash is reduced modulo 1000000007 only to keep the label short; equal readings
    // still give equal labels.
    state.SetLabel("signature " + std::to_string(signature % 1000000007ull));
}

void BM_RecognizeHeroCards(benchmark::State& state) {
    recognize_region(state, "hero_cards");
}
void BM_RecognizeBoardCards(benchmark::State& state) {
    recognize_region(state, "board_cards");
}

// Eighty iterations make exactly ten passes over the eight tables, so each table weighs the same
// in the counters.
BENCHMARK(BM_RecognizeHeroCards)->Unit(benchmark::kMillisecond)->Iterations(80);
BENCHMARK(BM_RecognizeBoardCards)->Unit(benchmark::kMillisecond)->Iterations(80);

} // namespace

BENCHMARK_MAIN();
