// OCR engines outlive their threads: a thread that ends leaves its engine for the next one. A
// reused engine must read exactly as a fresh one, which is checked on many screenshots, each
// read on a new thread: once with a new engine every time, once with the one engine handed
// from thread to thread.
#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/profile_store.hpp"
#include "tests/readers/painted_tables.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace feltwise::readers {
namespace {

namespace fs = std::filesystem;

// One screenshot and how to read it into text.
struct Shot {
    std::string name;
    std::function<std::string()> read;
};

std::vector<Shot> shots(const std::vector<painted::Rendered>& painted) {
    std::vector<Shot> out;
    for (const auto& table : painted) {
        out.push_back({table.describe, [&table] {
                           return painted::join(recognize_cards(table.image, "hero_cards")) +
                                  " / " +
                                  painted::join(recognize_cards(table.image, "board_cards"));
                       }});
    }
    const fs::path source(FELTWISE_SOURCE_DIR);
    for (const char* name : {"table_preflop", "table_flop", "table_river", "screen_turn"}) {
        const std::string path = (source / "samples" / (std::string(name) + ".png")).string();
        out.push_back({name, [path] { return analyze_local(path).dump(); }});
    }
    const auto pokerth = installed_profile("pokerth");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(source / "profiles/pokerth/samples")) {
        if (entry.path().extension() == ".png") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        out.push_back(
            {file.filename().string(), [pokerth, path = file.string()] {
                 return analyze_local(path, {}, default_tesseract_probe(), *pokerth).dump();
             }});
    }
    return out;
}

// Reads every shot on a thread of its own, one after the other; `fresh` frees the idle engines
// before each thread, so that each starts its own.
std::vector<std::string> read_each_on_a_new_thread(const std::vector<Shot>& list, bool fresh) {
    std::vector<std::string> readings;
    for (const auto& shot : list) {
        if (fresh) {
            release_idle_ocr_engines();
        }
        std::string reading;
        std::thread([&] {
            EXPECT_TRUE(ocr_engine_available());
            reading = shot.read();
        }).join();
        readings.push_back(shot.name + ": " + reading);
    }
    return readings;
}

TEST(OcrEngines, ReusedEngineReadsAsAFreshOne) {
    ASSERT_TRUE(painted::have_renderer()) << "table_renderer is missing from the build";
    std::vector<painted::Rendered> painted;
    painted::for_each_painted(painted::table_mix(24, 7100),
                              [&](const painted::Rendered& table) { painted.push_back(table); });
    const std::vector<Shot> list = shots(painted);
    ASSERT_GE(list.size(), 30u);
    // The samples are window-only shots except screen_turn; the crop decides by itself.

    const auto started_before = ocr_engines_started();
    const auto calls_before = ocr_call_count();
    const auto fresh = read_each_on_a_new_thread(list, true);
    EXPECT_EQ(ocr_engines_started() - started_before, list.size()); // a new engine each time
    EXPECT_GT(ocr_call_count() - calls_before, 2 * list.size());    // and the engines read
    EXPECT_EQ(idle_ocr_engine_count(), 1u); // the last thread left its engine

    const auto started_between = ocr_engines_started();
    const auto reused = read_each_on_a_new_thread(list, false);
    EXPECT_EQ(ocr_engines_started(), started_between); // one engine served every thread
    EXPECT_EQ(idle_ocr_engine_count(), 1u);
    EXPECT_EQ(reused, fresh);
}

TEST(OcrEngines, ThreadsReadingAtOnceEachHoldTheirOwn) {
    release_idle_ocr_engines();
    const auto before = ocr_engines_started();
    std::latch all_hold_one(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            EXPECT_TRUE(ocr_engine_available());
            all_hold_one.arrive_and_wait(); // none ends before all three hold an engine
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ocr_engines_started() - before, 3u);
    EXPECT_EQ(idle_ocr_engine_count(), 3u);
    // A later thread takes one of them over and gives it back.
    std::thread([] { EXPECT_TRUE(ocr_engine_available()); }).join();
    EXPECT_EQ(ocr_engines_started() - before, 3u);
    EXPECT_EQ(idle_ocr_engine_count(), 3u);
    release_idle_ocr_engines();
    EXPECT_EQ(idle_ocr_engine_count(), 0u);
}

} // namespace
} // namespace feltwise::readers
