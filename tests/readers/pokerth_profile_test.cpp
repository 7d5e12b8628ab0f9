// The PokerTH profile on PokerTH screenshots that it was not made from (profiles/pokerth/
// samples: other games, both decks, two window sizes), read as local_analyzer reads them.
#include "Image2-Json/client_calibration.hpp"
#include "Image2-Json/client_profile.hpp"

#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace feltwise::readers {
namespace {

namespace fs = std::filesystem;

std::vector<ShotTruth> samples() {
    std::vector<fs::path> files;
    for (const auto& entry :
         fs::directory_iterator(fs::path(FELTWISE_SOURCE_DIR) / "profiles/pokerth/samples")) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<ShotTruth> truths;
    for (const auto& file : files) {
        truths.push_back(read_shot_truth(file));
    }
    return truths;
}

TEST(PokerthProfile, ReadsHeldOutScreenshotsRight) {
    const auto truths = samples();
    ASSERT_GE(truths.size(), 4u);
    const auto profile = installed_profile("pokerth");
    // The samples show PokerTH's window alone, as the measure takes them.
    const MeasureReport report = measure_profile(*profile, truths);
    // Every card is read right, the four-colour 3h, 3s and 6h included (the profile cut from
    // fewer screenshots left them unread).
    EXPECT_EQ(report.cards_wrong, 0) << format_measure_report(report);
    EXPECT_EQ(report.cards_right, report.cards_true) << format_measure_report(report);
    EXPECT_EQ(report.cards_invented, 0) << format_measure_report(report);
    EXPECT_EQ(report.players_right, report.players_known) << format_measure_report(report);
    EXPECT_GT(report.cards_true, 20);
    // The players still in the hand from the cards at the seats (labels drawn over backs
    // included), the "Total:" pot line and the hero's stack, on every sample.
    EXPECT_EQ(report.in_hand_known, static_cast<int>(truths.size()));
    EXPECT_EQ(report.in_hand_right, report.in_hand_known) << format_measure_report(report);
    EXPECT_EQ(report.pot_known, static_cast<int>(truths.size()));
    EXPECT_EQ(report.pot_right, report.pot_known) << format_measure_report(report);
    EXPECT_EQ(report.stack_known, static_cast<int>(truths.size()));
    EXPECT_EQ(report.stack_right, report.stack_known) << format_measure_report(report);
}

TEST(PokerthProfile, CalibrationFindsTheSharesThatTellHeldSeatsFromEmptyOnes) {
    // A copy of the profile, so that the calibration's template cutting leaves it alone.
    const feltwise::testing::TempDir dir;
    const fs::path copy = fs::path(dir.path()) / "pokerth";
    fs::copy(fs::path(FELTWISE_SOURCE_DIR) / "profiles/pokerth", copy,
             fs::copy_options::recursive);
    const auto profile = load_profile(copy);
    const auto truths = samples();
    const CalibrationReport report = calibrate_client(*profile, truths, false);
    const std::string text = format_calibration_report(report, *profile);
    EXPECT_EQ(report.seat_shots, static_cast<int>(truths.size())) << text;
    EXPECT_GT(report.held_lowest, report.empty_highest) << text;
    EXPECT_GT(profile->thresholds.held_share, report.empty_highest) << text;
    EXPECT_LE(profile->thresholds.held_share, report.held_lowest) << text;
    EXPECT_NE(text.find(" separates them, as does the profile's 0.35\n"), std::string::npos)
        << text;
    // A truth that claims one seat more than hold cards shows an empty box among the held.
    std::vector<ShotTruth> wrong = truths;
    wrong.front().players_in_hand = *wrong.front().players_in_hand + 1;
    // A board card the truth has and the table does not: the slot and the threshold are named.
    ASSERT_EQ(wrong.front().image.filename(), "p10_4c_1024x600.png");
    wrong.front().board->push_back("2d");
    const CalibrationReport off = calibrate_client(*profile, wrong, false);
    EXPECT_LT(off.held_lowest, report.held_lowest);
    ASSERT_FALSE(off.problems.empty());
    EXPECT_EQ(off.problems.front().rfind("p10_4c_1024x600.png board_cards: 3 card faces, the truth "
                                         "has 4 (Ac Kh 7s 2d); slot 4 (true 2d) has a face share "
                                         "of 0.",
                                         0),
              0u)
        << off.problems.front();
    EXPECT_NE(off.problems.front().find(", under face_share 0.35"), std::string::npos)
        << off.problems.front();
}

TEST(PokerthProfile, OverlayLabelsLeaveTheCardsToBeChecked) {
    const fs::path dir = fs::path(FELTWISE_SOURCE_DIR) / "profiles/pokerth";
    std::ifstream file(dir / "profile.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto named = parse_profile(text, dir);
    auto unnamed = parse_profile(text, dir);
    for (auto& region : unnamed->regions) {
        region.name.clear();
    }
    const cv::Mat shot = cv::imread((dir / "samples/p10_default_1024x600.png").string(),
                                    cv::IMREAD_COLOR);
    ASSERT_FALSE(shot.empty());
    const cv::Mat with_names = draw_profile_overlay(shot, *named);
    const cv::Mat without = draw_profile_overlay(shot, *unnamed);
    ASSERT_GT(cv::norm(with_names, without, cv::NORM_INF), 0.0); // the names are drawn
    // ... but never over a card slot, whose index corners the overlay asks to check.
    for (const auto& region : named->regions) {
        for (const auto& slot : region.slots) {
            const RegionBounds b = place_bounds(slot, shot.cols, shot.rows);
            const cv::Rect area(b.left, b.top, b.right - b.left, b.bottom - b.top);
            EXPECT_EQ(cv::norm(with_names(area), without(area), cv::NORM_INF), 0.0)
                << region.name << " at " << area;
        }
    }
}

TEST(PokerthProfile, BuiltinProfileCannotReadPokerth) {
    // Without the profile the stand-in client's regions and templates read PokerTH wrong: the
    // reason profiles exist, and a check that the measure above can fail.
    const auto truths = samples();
    const MeasureReport report = measure_profile(builtin_profile(), truths);
    EXPECT_LT(report.cards_right, report.cards_true / 2) << format_measure_report(report);
    // Nor does it know PokerTH's seat cards: no count of the players in the hand.
    EXPECT_EQ(report.in_hand_right, 0) << format_measure_report(report);
}

} // namespace
} // namespace feltwise::readers
