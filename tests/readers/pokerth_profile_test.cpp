// The PokerTH profile on PokerTH screenshots that it was not made from (profiles/pokerth/
// samples: other games, both decks, two window sizes), read as local_analyzer reads them.
#include "Image2-Json/client_calibration.hpp"
#include "Image2-Json/client_profile.hpp"

#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
    // The samples show PokerTH's window alone.
    setenv("LOCAL_CV_SKIP_CROP", "1", 1);
    const MeasureReport report = measure_profile(*profile, truths);
    unsetenv("LOCAL_CV_SKIP_CROP");
    // Every card is read right, the four-colour 3h, 3s and 6h included (the profile cut from
    // fewer screenshots left them unread).
    EXPECT_EQ(report.cards_wrong, 0) << format_measure_report(report);
    EXPECT_EQ(report.cards_right, report.cards_true) << format_measure_report(report);
    EXPECT_EQ(report.cards_invented, 0) << format_measure_report(report);
    EXPECT_EQ(report.players_right, report.players_known) << format_measure_report(report);
    EXPECT_GT(report.cards_true, 20);
}

TEST(PokerthProfile, BuiltinProfileCannotReadPokerth) {
    // Without the profile the stand-in client's regions and templates read PokerTH wrong: the
    // reason profiles exist, and a check that the measure above can fail.
    const auto truths = samples();
    setenv("LOCAL_CV_SKIP_CROP", "1", 1);
    const MeasureReport report = measure_profile(builtin_profile(), truths);
    unsetenv("LOCAL_CV_SKIP_CROP");
    EXPECT_LT(report.cards_right, report.cards_true / 2) << format_measure_report(report);
}

} // namespace
} // namespace feltwise::readers
