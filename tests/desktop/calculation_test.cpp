// One desktop run without Qt: a fake window system hands the capture the stand-in client's
// rendered table, and the run goes through the real local reader and simulation.
#include "desktop/app_settings.hpp"
#include "desktop/calculation.hpp"
#include "desktop/secret_store.hpp"
#include "platform/errors.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

RgbImage sample_image(const char* name) {
    const cv::Mat bgr = cv::imread(std::string(FELTWISE_SOURCE_DIR "/") + name);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    RgbImage image{rgb.cols, rgb.rows,
                   std::vector<std::uint8_t>(rgb.data, rgb.data + rgb.total() * 3)};
    return image;
}

// One window (handle 7) showing the sample table; the screen is black.
class TableWindowSystem : public WindowSystem {
  public:
    void enumerate(const std::function<bool(WindowHandle)>& visit) override { visit(7); }
    bool is_visible(WindowHandle) override { return true; }
    int title_length(WindowHandle) override { return 5; }
    std::string title(WindowHandle) override { return "Table"; }
    WindowRect window_rect(WindowHandle) override {
        if (gone) {
            throw RuntimeError("The window is gone.");
        }
        return {0, 0, 1280, 720};
    }
    RgbImage render(WindowHandle, int, int) override { return sample_image(shown.c_str()); }
    RgbImage grab_screen() override {
        ++screen_grabs;
        if (screen_fails) {
            throw RuntimeError("no screen here");
        }
        return RgbImage{640, 480, std::vector<std::uint8_t>(640 * 480 * 3, 0)};
    }
    bool screen_fails = false;
    bool gone = false;
    std::string shown = "samples/table_flop.png"; // under the source folder
    int screen_grabs = 0;
};

struct Recorded {
    std::vector<std::string> events;
    ordered_json record;
    std::string message;
    std::vector<std::string> switches_set; // the reader's variables the run left set
};

// The reader's switches go to the reading as options, never through the environment.
std::vector<std::string> reader_switches_set() {
    std::vector<std::string> set;
    for (const char* name : {"LOCAL_CV_SKIP_CROP", "LOCAL_CV_DEBUG", "LOCAL_CV_DEBUG_DIR"}) {
        if (std::getenv(name) != nullptr) {
            set.emplace_back(name);
        }
    }
    return set;
}

Recorded run(const RunInputs& inputs, WindowSystem& system, RunTimings& timings) {
    Recorded out;
    RunEvents events;
    events.status = [&](const std::string& text) { out.events.push_back("status " + text); };
    events.success = [&](const ordered_json& record) {
        out.events.push_back("success");
        out.record = record;
        out.switches_set = reader_switches_set();
    };
    events.error = [&](const std::string& code, const std::string& message) {
        out.events.push_back("error " + code);
        out.message = message;
        out.switches_set = reader_switches_set();
    };
    events.finish = [&] { out.events.push_back("finish"); };
    run_calculation(inputs, &system, {}, events, &timings);
    return out;
}

// The three debug images, each 0600, in a folder of mode 0700 in the temporary folder.
void expect_private_debug_images(const std::string& folder) {
    EXPECT_EQ(fs::path(folder).parent_path(), fs::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const char* file :
         {"1_cropped_table.png", "2_region_hero_cards.png", "2_region_board_cards.png"}) {
        ASSERT_EQ(::lstat((fs::path(folder) / file).c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
}

class Calculation : public ::testing::Test {
  protected:
    Calculation()
        : config_("XDG_CONFIG_HOME", dir_.path() + "/config"),
          bus_("DBUS_SESSION_BUS_ADDRESS", std::nullopt), debug_("LOCAL_CV_DEBUG", std::nullopt),
          crop_("LOCAL_CV_SKIP_CROP", std::nullopt),
          debug_dir_("LOCAL_CV_DEBUG_DIR", std::nullopt) {
        set_settings_file(fs::path(dir_.path()) / "settings.json");
    }
    feltwise::testing::TempDir dir_;
    feltwise::testing::ScopedEnv config_, bus_, debug_, crop_, debug_dir_;
    TableWindowSystem system_;
};

TEST_F(Calculation, ListedWindowIsReadAndSimulatedInTheGivenOrder) {
    std::ofstream(fs::path(dir_.path()) / "settings.json")
        << R"({"model": "local", "iterations": 50, "debug": 1, "keep": "me"})";
    RunTimings timings;
    const Recorded got = run({"local", "texas_holdem", "Table", 7}, system_, timings);
    const std::vector<std::string> order = {"status Analyzing image...",
                                            "status Running simulation...", "success", "finish"};
    EXPECT_EQ(got.events, order) << got.message;
    EXPECT_EQ(got.record["input"]["hero"], ordered_json::parse(R"(["Ah", "Kd"])"));
    EXPECT_EQ(got.record["input"]["board"], ordered_json::parse(R"(["Qs", "Jh", "7c"])"));
    EXPECT_EQ(got.record["input"]["street"], "flop");
    EXPECT_EQ(got.record["input"]["players"], 6);
    EXPECT_EQ(got.record["result"][0]["iterations"], 100); // 50 lifted to 100
    EXPECT_TRUE(got.record["elapsed_ms"].is_number_integer());
    EXPECT_TRUE(timings.skip_crop); // a listed window is read as the window
    EXPECT_TRUE(got.switches_set.empty());
    EXPECT_FALSE(timings.png_path.empty());
    EXPECT_FALSE(fs::exists(timings.png_path));
    // Each step's CPU time beside its wall time (the worker's own CPU, never more than that).
    for (const auto& [wall, cpu] : {std::pair{timings.capture_ms, timings.capture_cpu_ms},
                                    {timings.png_ms, timings.png_cpu_ms},
                                    {timings.reading_ms, timings.reading_cpu_ms},
                                    {timings.simulation_ms, timings.simulation_cpu_ms}}) {
        EXPECT_GT(cpu, 0.0);
        EXPECT_LE(cpu, wall + 0.5);
    }
    const AppSettings saved = load_app_settings(*sodium_codec(key_file_home(dir_.path() + "/k")));
    EXPECT_EQ(saved["variant"], "texas_holdem");
    EXPECT_EQ(saved["keep"], "me");
    // Debug mode: the images went into a private folder of this run's own.
    ASSERT_FALSE(timings.debug_folder.empty());
    expect_private_debug_images(timings.debug_folder);
    fs::remove_all(timings.debug_folder);
}

// A target precision deals beyond the saved iterations until the standard error is reached;
// a saved value that is no number, or not above 0, ends the run naming it.
TEST_F(Calculation, TargetPrecisionDealsUntilTheStandardErrorIsReached) {
    const struct {
        const char* precision;
        const char* failure; // "" for a result
    } cases[] = {
        {"0.5", ""},
        {"\"fine\"", "The setting 'precision' must be a number of points above 0."},
        {"0", "Precision must be above 0."},
    };
    for (const auto& c : cases) {
        std::ofstream(fs::path(dir_.path()) / "settings.json")
            << R"({"model": "local", "iterations": 200, "precision": )" << c.precision << "}";
        RunTimings timings;
        const Recorded got = run({"local", "texas_holdem", "Table", 7}, system_, timings);
        if (*c.failure != '\0') {
            EXPECT_EQ(got.message, c.failure) << c.precision;
            continue;
        }
        ASSERT_EQ(got.message, "") << c.precision;
        const ordered_json& result = got.record["result"][0];
        EXPECT_EQ(result["method"], "monte_carlo");
        EXPECT_LE(result["std_error_pct"].get<double>(), 0.5);
        EXPECT_GT(result["iterations"].get<int>(), 200);
        EXPECT_LT(result["iterations"].get<int>(), 10000000);
    }
}

// The saved range goes to the simulation and into the record's input; a range the engine
// refuses ends the run with its message.
TEST_F(Calculation, OpponentsRangeReachesTheSimulationAndTheRecord) {
    const struct {
        const char* range;
        const char* failure;
    } cases[] = {
        {"top 30%", ""},
        {"AKx", "Invalid range 'AKx' at 'AKx'"},
    };
    for (const auto& c : cases) {
        std::ofstream(fs::path(dir_.path()) / "settings.json")
            << R"({"model": "local", "iterations": 2000, "range": ")" << c.range << "\"}";
        RunTimings timings;
        const Recorded got = run({"local", "texas_holdem", "Table", 7}, system_, timings);
        if (*c.failure != '\0') {
            EXPECT_EQ(got.message, c.failure);
            continue;
        }
        ASSERT_EQ(got.message, "");
        EXPECT_EQ(got.record["input"]["ranges"], ordered_json::array({c.range}));
        EXPECT_EQ(got.record["input"].items().begin().key(), "variant");
    }
}

TEST_F(Calculation, FailuresPostTheErrorThenFinishAndRemoveTheFile) {
    std::ofstream(fs::path(dir_.path()) / "settings.json") << R"({"model": "local"})";
    RunTimings timings;
    // The whole (black) screen holds no table: the reading has no cards and the merge fails.
    Recorded got = run({"local", "texas_holdem", "Entire screen", std::nullopt}, system_, timings);
    std::vector<std::string> order = {"status Analyzing image...", "status Running simulation...",
                                      "error ERROR", "finish"};
    EXPECT_EQ(got.events, order);
    EXPECT_EQ(got.message.find("Debug images"), std::string::npos) << got.message; // none written
    EXPECT_TRUE(timings.debug_folder.empty());
    EXPECT_FALSE(timings.skip_crop); // the whole screen is searched for the table
    EXPECT_TRUE(got.switches_set.empty());
    EXPECT_FALSE(fs::exists(timings.png_path));

    // With debug mode on the note names the folder the images went to.
    std::ofstream(fs::path(dir_.path()) / "settings.json")
        << R"({"model": "local", "debug": true})";
    got = run({"local", "texas_holdem", "Entire screen", std::nullopt}, system_, timings);
    EXPECT_EQ(got.events, order);
    ASSERT_FALSE(timings.debug_folder.empty());
    EXPECT_NE(got.message.find("\n\nDebug images saved to: " + timings.debug_folder),
              std::string::npos)
        << got.message;
    expect_private_debug_images(timings.debug_folder);
    fs::remove_all(timings.debug_folder);
    // A vision model with debug mode on writes nothing, and its empty folder does not stay.
    got = run({"gpt-4o", "texas_holdem", "Entire screen", std::nullopt}, system_, timings);
    EXPECT_TRUE(timings.debug_folder.empty());
    EXPECT_EQ(got.message.find("Debug images"), std::string::npos) << got.message;
    std::ofstream(fs::path(dir_.path()) / "settings.json") << R"({"model": "local"})";

    // A capture that fails before any file exists: only the error and finish.
    system_.screen_fails = true;
    timings = RunTimings{};
    got = run({"local", "texas_holdem", "Entire screen", std::nullopt}, system_, timings);
    order = {"error ERROR", "finish"};
    EXPECT_EQ(got.events, order);
    EXPECT_EQ(got.message, "no screen here");
    EXPECT_TRUE(timings.png_path.empty());

    // The listed window closed since the list was made: named, and the screen is not read.
    system_.gone = true;
    system_.screen_grabs = 0;
    got = run({"local", "texas_holdem", "Table", 7}, system_, timings);
    EXPECT_EQ(got.events, order);
    EXPECT_EQ(got.message,
              "The window 'Table' is gone: press \u21bb to list the open windows again.");
    EXPECT_EQ(system_.screen_grabs, 0);
    system_.gone = false;

    // A PokerTH table read with the built-in profile: no hero cards, and the installed profile
    // that reads them is named; with that profile saved, the table reads.
    system_.shown = "profiles/pokerth/samples/p6_default_1024x600.png";
    got = run({"local", "texas_holdem", "Table", 7}, system_, timings);
    EXPECT_EQ(got.message.rfind("Could not detect: hero.", 0), 0u) << got.message;
    EXPECT_NE(got.message.find("\n\nThe pokerth profile reads this table: choose it under "
                               "\"Table Profile (Local CV)\" in the settings (\u2699)."),
              std::string::npos)
        << got.message;
    std::ofstream(fs::path(dir_.path()) / "settings.json")
        << R"({"model": "local", "profile": "pokerth", "iterations": 100})";
    got = run({"local", "texas_holdem", "Table", 7}, system_, timings);
    EXPECT_EQ(got.events.back(), "finish");
    EXPECT_EQ(got.message, "");
    EXPECT_FALSE(got.record.is_null());
    system_.shown = "samples/table_flop.png";

    // A settings file that does not parse ends the run with the reader's message.
    system_.screen_fails = false;
    std::ofstream(fs::path(dir_.path()) / "settings.json") << "{broken";
    got = run({"gpt-4o", "texas_holdem", "Table", 7}, system_, timings);
    order = {"status Analyzing image...", "error ERROR", "finish"};
    EXPECT_EQ(got.events, order);
    EXPECT_NE(got.message.find("parse"), std::string::npos) << got.message;
    EXPECT_FALSE(fs::exists(timings.png_path));
}

} // namespace
} // namespace feltwise::desktop
