// The PokerTH profile on fresh PokerTH games: tools/pokerth_capture deals new hands under Xvfb
// (PokerTH, xdotool, ImageMagick and sqlite3 installed; display FELTWISE_POKERTH_DISPLAY, :79
// by default), and every shot is read as local_analyzer reads it. The hero's cards are checked
// where PokerTH's hand history shows them; the board, the player count, the players still in
// the hand, the pot and the hero's stack always.
#include "Image2-Json/client_calibration.hpp"
#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/profile_store.hpp"

#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace feltwise::readers {
namespace {

namespace fs = std::filesystem;

TEST(PokerthProfileExhaustive, FreshGamesAtBothSizesAndDecks) {
    if (std::system("command -v /usr/games/pokerth >/dev/null && command -v xdotool >/dev/null") !=
        0) {
        GTEST_SKIP() << "PokerTH or xdotool is not installed (scripts/install-deps)";
    }
    const char* display = std::getenv("FELTWISE_POKERTH_DISPLAY");
    feltwise::testing::TempDir dir;
    const std::string script = std::string(FELTWISE_SOURCE_DIR) + "/tools/pokerth_capture";
    const struct {
        const char* players;
        const char* deck;
        const char* size;
    } games[] = {{"4", "4c", "1280x800"}, {"8", "default", "1024x600"}, {"10", "4c", "1024x600"}};
    for (const auto& g : games) {
        const std::string command = "'" + script + "' --out '" + dir.path() + "' --players " +
                                    g.players + " --deck " + g.deck + " --size " + g.size +
                                    " --shots 12 --max-seconds 300 --display " +
                                    (display != nullptr ? display : ":79");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::vector<ShotTruth> truths;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".json") {
            truths.push_back(read_shot_truth(entry.path()));
        }
    }
    ASSERT_GE(truths.size(), 10u);
    const MeasureReport report = measure_profile(*installed_profile("pokerth"), truths);
    std::cout << format_measure_report(report);
    EXPECT_GE(report.cards_right * 100, report.cards_true * 99) << format_measure_report(report);
    EXPECT_EQ(report.cards_invented, 0);
    EXPECT_GE(report.players_right * 100, report.players_known * 95);
    EXPECT_EQ(report.in_hand_known, report.shots);
    EXPECT_GE(report.in_hand_right * 100, report.in_hand_known * 99);
    EXPECT_GE(report.pot_right * 100, report.pot_known * 95);
    EXPECT_GE(report.stack_right * 100, report.stack_known * 95);
}

} // namespace
} // namespace feltwise::readers
