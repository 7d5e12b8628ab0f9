// The local reader with pixels its caller decoded already (the desktop hands over its capture):
// the same readings as from the file, on the samples and the PokerTH profile's samples, with
// and without the crop; the caller's pixels are what is read, and they stay as they were; the
// file must still exist, with the same message.
#include "Corvale/pipeline.hpp"
#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/profile_store.hpp"
#include "platform/errors.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace feltwise::pipeline {
namespace {

namespace fs = std::filesystem;

struct Shot {
    std::string path;
    std::string profile; // "" for the built-in one
};

std::vector<Shot> shots() {
    const fs::path source(FELTWISE_SOURCE_DIR);
    std::vector<Shot> out;
    for (const char* name : {"table_preflop", "table_flop", "table_river", "screen_turn"}) {
        out.push_back({(source / "samples" / (std::string(name) + ".png")).string(), ""});
    }
    std::vector<std::string> pokerth;
    for (const auto& entry : fs::directory_iterator(source / "profiles/pokerth/samples")) {
        if (entry.path().extension() == ".png") {
            pokerth.push_back(entry.path().string());
        }
    }
    std::sort(pokerth.begin(), pokerth.end());
    for (const auto& path : pokerth) {
        out.push_back({path, "pokerth"});
    }
    return out;
}

PipelineSettings local_settings(const std::string& profile) {
    PipelineSettings settings = ordered_json::parse(R"({"vision": {"provider": "local"}})");
    if (!profile.empty()) {
        settings["vision"]["profile"] = profile;
    }
    return settings;
}

TEST(DecodedImage, ReadsAsTheFileWithAndWithoutTheCrop) {
    const auto list = shots();
    ASSERT_GE(list.size(), 10u);
    int with_cards = 0;
    for (const bool skip_crop : {false, true}) {
        readers::LocalReadOptions reading;
        reading.skip_crop = skip_crop;
        for (const auto& shot : list) {
            const PipelineSettings settings = local_settings(shot.profile);
            const ordered_json from_file =
                run_image_analysis(shot.path, settings, "local", cv::Mat(), reading);
            const cv::Mat pixels = cv::imread(shot.path, cv::IMREAD_COLOR);
            const cv::Mat before = pixels.clone();
            const ordered_json from_pixels =
                run_image_analysis(shot.path, settings, "local", pixels, reading);
            EXPECT_EQ(from_pixels, from_file) << shot.path << (skip_crop ? " skip crop" : "");
            EXPECT_EQ(cv::norm(pixels, before, cv::NORM_INF), 0) << shot.path;
            with_cards += from_file["hero"].is_string() ? 1 : 0;
        }
    }
    EXPECT_GE(with_cards, 16); // the readings compared are real ones
}

TEST(DecodedImage, TheCallersPixelsAreRead) {
    // The pixels of one table under the name of another file: the reading is the pixels'.
    const std::string flop = FELTWISE_SOURCE_DIR "/samples/table_flop.png";
    const std::string river = FELTWISE_SOURCE_DIR "/samples/table_river.png";
    const PipelineSettings settings = local_settings("");
    const ordered_json flop_reading = run_image_analysis(flop, settings, "local");
    const ordered_json river_reading = run_image_analysis(river, settings, "local");
    ASSERT_NE(flop_reading, river_reading);
    EXPECT_EQ(run_image_analysis(river, settings, "local", cv::imread(flop)), flop_reading);
    // Pixels of another kind (one channel) are not taken: the file is read.
    cv::Mat gray = cv::imread(flop, cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(run_image_analysis(river, settings, "local", gray), river_reading);
}

TEST(DecodedImage, TheFileMustStillExist) {
    feltwise::testing::TempDir dir;
    const std::string missing = dir.path() + "/gone.png";
    const cv::Mat pixels = cv::imread(FELTWISE_SOURCE_DIR "/samples/table_flop.png");
    for (const std::string& profile : {std::string(), std::string("pokerth")}) {
        try {
            run_image_analysis(missing, local_settings(profile), "local", pixels);
            ADD_FAILURE() << "no failure for a missing file";
        } catch (const NotFoundError& e) {
            EXPECT_EQ(std::string(e.what()), "Image not found: " + missing);
        }
    }
}

TEST(DecodedImage, WarmUpLeavesAStartedEngineForTheReadingThread) {
    const std::string flop = FELTWISE_SOURCE_DIR "/samples/table_flop.png";
    readers::release_idle_ocr_engines();
    const auto started = readers::ocr_engines_started();
    std::thread([] {
        readers::warm_up_local_reader();
        readers::warm_up_local_reader(*readers::installed_profile("pokerth"));
    }).join();
    EXPECT_EQ(readers::ocr_engines_started() - started, 1u);
    EXPECT_EQ(readers::idle_ocr_engine_count(), 1u);
    ordered_json reading;
    std::thread([&] { reading = run_image_analysis(flop, local_settings(""), "local"); }).join();
    EXPECT_EQ(reading["hero"], "Ah Kd");
    EXPECT_EQ(readers::ocr_engines_started() - started, 1u); // the reading took the warm one
}

} // namespace
} // namespace feltwise::pipeline
