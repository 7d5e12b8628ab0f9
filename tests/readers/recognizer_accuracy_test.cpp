// The card recognizer on screenshots of the stand-in client (tools/table_renderer): random cards,
// several window sizes and felt colours, window-only shots, enlarged as the local analyzer
// enlarges them before it calls recognize_cards.
#include "tests/readers/painted_tables.hpp"

namespace feltwise::readers {
namespace {

using namespace painted;
using feltwise::testing::run_process;
using feltwise::testing::TempDir;

// A short sample of the accuracy run (the 240-table run is among the exhaustive tests).
// The default run holds the board to the full bar and the hero's cards to being found, never
// invented; the hero's cards fall short of the full bar, which the long run keeps.
TEST(RecognizerAccuracy, SampleOfPaintedTables) {
    ASSERT_TRUE(have_renderer()) << "table_renderer is missing from the build";
    ASSERT_FALSE(load_templates()->empty()) << "no whole-card templates at " << recognizer_dir();
    Tally board;
    Tally hero;
    for_each_painted(table_mix(16, 5000), [&](const Rendered& table) {
        ASSERT_FALSE(table.image.empty()) << table.describe;
        hero.add(table.describe + " hero", table.hero,
                 recognize_cards_detailed(table.image, "hero_cards"));
        board.add(table.describe + " board", table.board,
                  recognize_cards_detailed(table.image, "board_cards"));
    });
    std::cout << "board: ";
    board.print(std::cout);
    std::cout << "hero: ";
    hero.print(std::cout);
    expect_accurate(board);
    EXPECT_EQ(hero.cards_read, hero.shown);
    EXPECT_EQ(hero.invented, 0);
    EXPECT_EQ(hero.unread, 0);
}

TEST(RecognizerAccuracy, ThreadsReadTheSameAsOneThread) {
    ASSERT_TRUE(have_renderer()) << "table_renderer is missing from the build";
    TempDir dir;
    std::vector<Rendered> tables;
    for (int i = 0; i < 6; ++i) {
        tables.push_back(render(dir.path(), {500 + i, 1280, 720, i % 2 ? "blue" : "green", 6}));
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
    ASSERT_TRUE(have_renderer()) << "table_renderer is missing from the build";
    TempDir dir;
    // A full-HD window, the size the whole-card templates were cut at; a river board.
    const Rendered table = render(dir.path(), {78, 1920, 1080, "green", 4});
    cv::Mat gray;
    cv::cvtColor(table.image, gray, cv::COLOR_BGR2GRAY);
    ASSERT_FALSE(table.board.empty());
    const auto read = recognize_cards_detailed(gray, "board_cards");
    ASSERT_EQ(read.size(), table.board.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].rank_suit.back(), '?'); // no colour, so no suit
        EXPECT_LT(read[i].confidence, FALLBACK_THRESHOLD);
        EXPECT_TRUE(read[i].whole_card);
        EXPECT_EQ(read[i].card, table.board[i]);
    }
}

TEST(CardRecognizerCommand, PrintsBothRegions) {
    ASSERT_TRUE(have_renderer()) << "table_renderer is missing from the build";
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
