// The PokerTH profile on PokerTH screenshots that it was not made from (profiles/pokerth/
// samples: other games, both decks, two window sizes), read as local_analyzer reads them.
#include "Image2-Json/client_calibration.hpp"
#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/profile_json.hpp"
#include "Image2-Json/profile_overlay.hpp"
#include "Image2-Json/profile_store.hpp"

#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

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
    fs::copy(fs::path(FELTWISE_SOURCE_DIR) / "profiles/pokerth", copy, fs::copy_options::recursive);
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
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const auto named = parse_profile(text, dir);
    auto unnamed = parse_profile(text, dir);
    for (auto& region : unnamed->regions) {
        region.name.clear();
    }
    const cv::Mat shot =
        cv::imread((dir / "samples/p10_default_1024x600.png").string(), cv::IMREAD_COLOR);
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

// One line of calibrate_client --suggest with two screenshots: a light area of the first
// ("47x75 at 503,293") and the place it suggests for it, or null where the area was not found
// at the other size.
struct Suggestion {
    cv::Rect area;
    nlohmann::json place;
};

std::vector<Suggestion> suggestions_of(const std::string& out) {
    std::vector<Suggestion> found;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        Suggestion s;
        char x = 0, at[3] = {}, comma = 0;
        std::istringstream fields(line);
        fields >> s.area.width >> x >> s.area.height >> at[0] >> at[1] >> s.area.x >> comma >>
            s.area.y;
        EXPECT_TRUE(fields && x == 'x' && comma == ',') << line;
        if (const auto brace = line.find('{'); brace != std::string::npos) {
            s.place = nlohmann::json::parse(line.substr(brace));
        } else {
            EXPECT_NE(line.find("not found at the other size"), std::string::npos) << line;
        }
        found.push_back(s);
    }
    return found;
}

// The pixel box a suggested place gives at a window of width x height.
cv::Rect box_of(const nlohmann::json& place, int width, int height) {
    const auto& anchor = place.at("anchor");
    const double fx = anchor.is_string() ? 0.5 : anchor.at(0).get<double>();
    const double fy = anchor.is_string() ? 0.5 : anchor.at(1).get<double>();
    return {static_cast<int>(std::lround(fx * width)) + place.at("offset").at(0).get<int>(),
            static_cast<int>(std::lround(fy * height)) + place.at("offset").at(1).get<int>(),
            place.at("size").at(0).get<int>(), place.at("size").at(1).get<int>()};
}

TEST(PokerthProfile, SuggestionsFromTwoWindowSizesAnchorEachBoxAsItMoved) {
    // The profile's card slots, which read every held-out card right at both window sizes,
    // tell where the suggestions must land.
    const fs::path dir = fs::path(FELTWISE_SOURCE_DIR) / "profiles/pokerth";
    const auto profile = installed_profile("pokerth");
    std::vector<Placement> slots; // hero 0-1, board 2-6
    for (const std::string name : {"hero_cards", "board_cards"}) {
        for (const auto& region : profile->regions) {
            if (region.name == name) {
                slots.insert(slots.end(), region.slots.begin(), region.slots.end());
            }
        }
    }
    ASSERT_EQ(slots.size(), 7u);
    // The slot whose top left corner lies within 2 pixels of the box's at a window of width x
    // height, or -1.
    const auto slot_at = [&](const cv::Rect& box, int width, int height) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const RegionBounds b = place_bounds(slots[i], width, height);
            if (std::abs(b.left - box.x) <= 2 && std::abs(b.top - box.y) <= 2) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const std::string calibrate = std::string(FELTWISE_BIN_DIR) + "/calibrate_client";
    const std::string small = (dir / "samples/p6_default_1024x600.png").string(); // turn
    const std::string large = (dir / "samples/p3_default_1280x800.png").string(); // river
    const struct {
        std::string first;
        cv::Size first_size;
        std::string second;
        std::vector<int> not_found; // the slots of the first shot's cards the second lacks
    } cases[] = {
        {small, {1024, 600}, large, {}},
        // The river card has no counterpart in the turn shot.
        {large, {1280, 800}, small, {6}},
    };
    for (const auto& c : cases) {
        const auto run =
            feltwise::testing::run_process(calibrate, {"--suggest", c.first, c.second});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Placed: the four board cards anchored to the centre and each hole card (one light
        // area, two cards) to the bottom edge's middle, on the profile's slots at both sizes.
        // Other light areas (the backs at seats that hold cards in one shot only, the dealer
        // button) are not found at the other size.
        std::vector<int> placed_small, placed_large, not_found;
        for (const auto& s : suggestions_of(run.out)) {
            if (s.place.is_null()) {
                if (const int slot = slot_at(s.area, c.first_size.width, c.first_size.height);
                    slot >= 0) {
                    not_found.push_back(slot);
                }
                continue;
            }
            placed_small.push_back(slot_at(box_of(s.place, 1024, 600), 1024, 600));
            placed_large.push_back(slot_at(box_of(s.place, 1280, 800), 1280, 800));
            EXPECT_EQ(s.place.at("anchor"), placed_small.back() >= 2
                                                ? nlohmann::json("centre")
                                                : nlohmann::json::parse("[0.5, 1]"))
                << run.out;
        }
        EXPECT_EQ(placed_small, (std::vector<int>{2, 3, 4, 5, 0, 1})) << run.out;
        EXPECT_EQ(placed_large, (std::vector<int>{2, 3, 4, 5, 0, 1})) << run.out;
        EXPECT_EQ(not_found, c.not_found) << run.out;
    }
    // One size twice tells nothing about anchors.
    const auto same = feltwise::testing::run_process(
        calibrate, {"--suggest", small, (dir / "samples/p4_4c_1024x600.png").string()});
    EXPECT_EQ(same.exit_code, 1);
    EXPECT_NE(same.err.find("take them at two window sizes"), std::string::npos) << same.err;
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
