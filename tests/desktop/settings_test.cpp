#include "desktop/app_settings.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/secret_store.hpp"
#include "platform/errors.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::TempDir;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own settings file and key file in a fresh folder.
class SettingsFile : public ::testing::Test {
  protected:
    SettingsFile()
        : path_(fs::path(dir_.path()) / "settings.json"),
          codec_(sodium_codec(key_file_home(fs::path(dir_.path()) / "keys" / "master.key"))) {
        set_settings_file(path_);
    }
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    AppSettings load() const { return load_app_settings(*codec_); }
    void save(const AppSettings& record) const { save_app_settings(record, *codec_); }

    TempDir dir_;
    fs::path path_;
    std::unique_ptr<SecretCodec> codec_;
};

TEST_F(SettingsFile, NoFileGivesTheDefaultsAndCreatesNothing) {
    const AppSettings record = load();
    EXPECT_EQ(dump_line(record),
              R"({"anthropic_api_key": "", "openai_api_key": "", "model": "claude-sonnet-4-6", )"
              R"("variant": "texas_holdem", "iterations": 15000})");
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SettingsFile, PartialFileFillsDefaultsAndFirstSaveWritesAllFiveInOrder) {
    write(R"({"model": "local"})");
    AppSettings record = load();
    EXPECT_EQ(record["model"], "local");
    EXPECT_EQ(record["iterations"], 15000);
    save(record);
    EXPECT_EQ(read_text(path_), "{\n"
                                "  \"anthropic_api_key\": \"\",\n"
                                "  \"openai_api_key\": \"\",\n"
                                "  \"model\": \"local\",\n"
                                "  \"variant\": \"texas_holdem\",\n"
                                "  \"iterations\": 15000\n"
                                "}");
}

TEST_F(SettingsFile, UnknownMembersKeepTheirPlaceAndNonAsciiIsWrittenAsItIs) {
    write(R"({"zeta": [1, {"a": null}], "iterations": 500, "note": "Šiauliai ♠", "model": "x"})");
    const AppSettings saved = update_app_settings(
        [](AppSettings& record) {
            record["model"] = "gpt-4o";
            record["debug"] = true;
        },
        *codec_);
    EXPECT_EQ(saved["model"], "gpt-4o");
    EXPECT_EQ(read_text(path_), "{\n"
                                "  \"anthropic_api_key\": \"\",\n"
                                "  \"openai_api_key\": \"\",\n"
                                "  \"model\": \"gpt-4o\",\n"
                                "  \"variant\": \"texas_holdem\",\n"
                                "  \"iterations\": 500,\n"
                                "  \"zeta\": [\n"
                                "    1,\n"
                                "    {\n"
                                "      \"a\": null\n"
                                "    }\n"
                                "  ],\n"
                                "  \"note\": \"Šiauliai ♠\",\n"
                                "  \"debug\": true\n"
                                "}");
}

TEST_F(SettingsFile, SavedValueWinsWhateverItsType) {
    write(R"({"iterations": "many", "variant": null})");
    const AppSettings record = load();
    EXPECT_EQ(record["iterations"], "many");
    EXPECT_TRUE(record["variant"].is_null());
}

TEST_F(SettingsFile, SecretsAreNeverWrittenInTheClearAndReadBackAsEntered) {
    AppSettings record = load();
    record["anthropic_api_key"] = "sk-ant-secret-123";
    record["openai_api_key"] = "sk-openai-456";
    record["stripe_secret_key"] = "sk_test_789";
    save(record);
    const std::string text = read_text(path_);
    for (const char* plain : {"sk-ant-secret-123", "sk-openai-456", "sk_test_789"}) {
        EXPECT_EQ(text.find(plain), std::string::npos) << plain;
    }
    const auto file = ordered_json::parse(text);
    EXPECT_TRUE(is_protected_value(file["anthropic_api_key"].get<std::string>()));
    const AppSettings again = load();
    EXPECT_EQ(again["anthropic_api_key"], "sk-ant-secret-123");
    EXPECT_EQ(again["openai_api_key"], "sk-openai-456");
    EXPECT_EQ(again["stripe_secret_key"], "sk_test_789");
    // The same plain value is sealed differently each time (fresh nonce).
    save(again);
    EXPECT_NE(ordered_json::parse(read_text(path_))["anthropic_api_key"],
              file["anthropic_api_key"]);
}

TEST_F(SettingsFile, PlainKeyInAnOldFileIsReadAndProtectedByTheNextSave) {
    write(R"({"anthropic_api_key": "sk-hand-typed", "openai_api_key": "", "model": "local"})");
    AppSettings record = load();
    EXPECT_EQ(record["anthropic_api_key"], "sk-hand-typed");
    save(record);
    const auto file = ordered_json::parse(read_text(path_));
    EXPECT_TRUE(is_protected_value(file["anthropic_api_key"].get<std::string>()));
    EXPECT_EQ(file["openai_api_key"], ""); // an empty secret stays the empty text
    EXPECT_EQ(load()["anthropic_api_key"], "sk-hand-typed");
}

TEST_F(SettingsFile, UnreadableFilesFailWithTheReadersMessage) {
    for (const char* text : {"{not json", "[1, 2]", "\xEF\xBB\xBF{}"}) {
        write(text);
        EXPECT_THROW(load(), Error) << text;
    }
}

TEST_F(SettingsFile, UnwritableFolderFailsTheSaveNamingTheFile) {
    set_settings_file(fs::path(dir_.path()) / "missing-folder" / "settings.json");
    try {
        save(default_settings());
        FAIL() << "save succeeded";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("missing-folder/settings.json"), std::string::npos)
            << e.what();
    }
}

TEST_F(SettingsFile, FullDiskKeepsTheOldFileByteForByte) {
    // A 64 KiB tmpfs of our own stands for a full disk; mounting needs root.
    const fs::path disk = fs::path(dir_.path()) / "disk";
    fs::create_directory(disk);
    const std::string mount =
        "mount -t tmpfs -o size=64k,mode=0700 feltwise-full " + disk.string() + " 2>/dev/null";
    if (geteuid() != 0 || std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    // Unmounted on every path, so that the test folder can go.
    struct Unmount {
        std::string command;
        ~Unmount() { EXPECT_EQ(std::system(command.c_str()), 0); }
    } unmount{"umount " + disk.string()};
    set_settings_file(disk / "settings.json");
    AppSettings record = default_settings();
    record["note"] = "first";
    save(record);
    const std::string before = read_text(disk / "settings.json");
    // A record far larger than the disk: the save must fail and leave the old file alone.
    record["note"] = std::string(256 * 1024, 'x');
    EXPECT_THROW(save(record), Error);
    EXPECT_EQ(read_text(disk / "settings.json"), before);
    EXPECT_EQ(load()["note"], "first");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(disk)) {
        ++files;
    }
    EXPECT_EQ(files, 1U); // no half-written temporary file left behind
}

TEST_F(SettingsFile, StaleTemporaryOfADeadProcessIsRemovedByTheNextSave) {
    // A child that exits at once leaves a pid that no longer runs.
    const pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    waitpid(dead, nullptr, 0);
    const fs::path stale =
        fs::path(dir_.path()) / (".settings.json." + std::to_string(dead) + ".tmp");
    std::ofstream(stale) << "{\"half";
    // Not names of ours: no process id between the dots (a negative one would name a group).
    std::vector<fs::path> others;
    for (const std::string& middle :
         {std::string("notapid"), "-" + std::to_string(dead), "+" + std::to_string(dead),
          std::to_string(dead) + "x", " " + std::to_string(dead), std::string("0")}) {
        others.push_back(fs::path(dir_.path()) / (".settings.json." + middle + ".tmp"));
        std::ofstream(others.back()) << "x";
    }
    save(default_settings());
    EXPECT_FALSE(fs::exists(stale));
    for (const fs::path& other : others) {
        EXPECT_TRUE(fs::exists(other)) << other;
    }
    EXPECT_TRUE(fs::exists(path_));
}

TEST_F(SettingsFile, TemporaryNamesCannotBeForeseenAndPlantedLinksAreNeverFollowed) {
    // A link planted at every name an older writer would have used, pointing at a victim.
    const fs::path victim = fs::path(dir_.path()) / "victim.txt";
    std::ofstream(victim) << "untouched";
    const fs::path planted =
        fs::path(dir_.path()) / (".settings.json." + std::to_string(::getpid()) + ".tmp");
    fs::create_symlink(victim, planted);
    AppSettings record = default_settings();
    record["note"] = "saved";
    save(record);
    EXPECT_EQ(read_text(victim), "untouched");
    EXPECT_EQ(load()["note"], "saved");
    EXPECT_FALSE(fs::is_symlink(path_));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A stale temporary of the present form, left by a dead process, goes as the old form does.
    const pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    waitpid(dead, nullptr, 0);
    const fs::path stale =
        fs::path(dir_.path()) / (".settings.json." + std::to_string(dead) + ".a1B2c3.tmp");
    std::ofstream(stale) << "{";
    save(record);
    EXPECT_FALSE(fs::exists(stale));
}

// Settings in a folder another user could write to are refused on load and on save, naming the
// folder and why; the file there is neither read nor replaced.
TEST_F(SettingsFile, FolderThatOthersCanWriteIsRefused) {
    struct Case {
        const char* what;
        mode_t mode;
        bool of_nobody;
        const char* expected; // "" when the folder is fine
    };
    const std::vector<Case> cases = {
        {"private", 0700, false, ""},
        {"readable by all", 0755, false, ""},
        {"shared temporary folder", 01777, false, "mode 1777 lets every user write"},
        {"writable by the group", 0775, false, "lets its group write"},
        {"another user's folder", 0700, true, "belongs to user 65534"},
    };
    for (const Case& c : cases) {
        if (c.of_nobody && ::geteuid() != 0) {
            continue; // handing a folder to another user needs root
        }
        const fs::path folder = fs::path(dir_.path()) / "shared";
        fs::create_directory(folder);
        const fs::path file = folder / "settings.json";
        std::ofstream(file) << R"({"model": "planted"})";
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.of_nobody) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        set_settings_file(file);
        const auto failure = [](const std::function<void()>& call) {
            try {
                call();
            } catch (const Error& e) {
                return std::string(e.what());
            }
            return std::string();
        };
        AppSettings loaded;
        const std::string on_load = failure([&] { loaded = load(); });
        const std::string on_save = failure([&] { save(default_settings()); });
        if (*c.expected == '\0') {
            EXPECT_EQ(on_load, "") << c.what;
            EXPECT_EQ(on_save, "") << c.what;
            EXPECT_EQ(loaded["model"], "planted") << c.what;
        } else {
            for (const std::string& message : {on_load, on_save}) {
                EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
                EXPECT_NE(message.find("settings folder " + folder.string()), std::string::npos)
                    << c.what << ": " << message;
            }
            EXPECT_EQ(read_text(file), R"({"model": "planted"})") << c.what;
        }
        fs::remove_all(folder);
    }
}

// A child saves two records in turn as fast as it can and is killed at a random moment; the
// file must then hold one of the two records whole.
TEST_F(SettingsFile, KilledWhileSavingLeavesTheOldOrTheNewFileNeverATornOne) {
    AppSettings first = default_settings();
    first["note"] = std::string(20000, 'a');
    AppSettings second = default_settings();
    second["model"] = "local";
    second["note"] = std::string(30000, 'b');
    save(first);
    const std::string first_text = read_text(path_);
    save(second);
    const std::string second_text = read_text(path_);

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    int torn = 0;
    for (int round = 0; round < 100; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (long i = 0;; ++i) {
                save(i % 2 == 0 ? first : second);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string text = read_text(path_);
        if (text != first_text && text != second_text) {
            ++torn;
        }
    }
    EXPECT_EQ(torn, 0);
    // The next save cleans up whatever the killed children left behind.
    save(first);
    int temporaries = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        temporaries += entry.path().extension() == ".tmp" ? 1 : 0;
    }
    EXPECT_EQ(temporaries, 0);
}

// Read-modify-writes from several threads never lose one another's change.
TEST_F(SettingsFile, UpdatesUnderTheLockNeverLoseAChange) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 25; ++i) {
                update_app_settings(
                    [](AppSettings& record) { record["count"] = record.value("count", 0) + 1; },
                    *codec_);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(load()["count"], 100);
}

TEST(DebugFlag, TruthValueRules) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({})", false},
        {R"({"debug": false})", false},
        {R"({"debug": null})", false},
        {R"({"debug": 0})", false},
        {R"({"debug": 0.0})", false},
        {R"({"debug": ""})", false},
        {R"({"debug": []})", false},
        {R"({"debug": {}})", false},
        {R"({"debug": true})", true},
        {R"({"debug": 1})", true},
        {R"({"debug": "no"})", true},
        {R"({"debug": [0]})", true},
    };
    for (const auto& [text, on] : cases) {
        EXPECT_EQ(debug_enabled(ordered_json::parse(text)), on) << text;
    }
}

TEST(PipelineConversion, ProviderAndAdviceByModelId) {
    struct Case {
        const char* model;
        const char* vision_provider;
        const char* advice_provider;
        const char* advice_model;
    };
    const std::vector<Case> cases = {
        {"gpt-4o", "openai", "openai", "gpt-4o"},
        {"local", "local", "claude", "claude-sonnet-4-6"},
        {"my-gpt-test", "openai", "openai", "my-gpt-test"},
        {"claude-opus-4-6", "claude", "claude", "claude-opus-4-6"},
        {"o3-mini", "claude", "claude", "o3-mini"},
    };
    for (const auto& c : cases) {
        AppSettings record = default_settings();
        record["model"] = c.model;
        record["anthropic_api_key"] = "ant";
        record["openai_api_key"] = "oai";
        const ordered_json s = build_pipeline_settings(read_desktop_settings(record));
        EXPECT_EQ(s["vision"]["provider"], c.vision_provider) << c.model;
        EXPECT_EQ(s["vision"]["model"], c.model);
        EXPECT_EQ(s["ultrathink"]["provider"], c.advice_provider) << c.model;
        EXPECT_EQ(s["ultrathink"]["model"], c.advice_model) << c.model;
        EXPECT_EQ(s["ultrathink"]["api_key"],
                  std::string(c.advice_provider) == "openai" ? "oai" : "ant")
            << c.model;
        EXPECT_FALSE(s.contains("server"));
    }
}

TEST(PipelineConversion, KeysAndDefaults) {
    // Nothing at all: the defaults of the file, the model included.
    AppSettings record = AppSettings::object();
    ordered_json s = build_pipeline_settings(read_desktop_settings(record));
    EXPECT_EQ(dump_line(s),
              R"({"vision": {"provider": "claude", "model": "claude-sonnet-4-6", "api_key": "", )"
              R"("openai_api_key": ""}, "simulation": {"default_iterations": 15000, )"
              R"("default_variant": "texas_holdem", "opponents": "in_hand"}, )"
              R"("ultrathink": {"provider": "claude", )"
              R"("model": "claude-sonnet-4-6", "api_key": ""}})");
    record["model"] = "local";
    EXPECT_EQ(dump_line(build_pipeline_settings(read_desktop_settings(record))["ultrathink"]),
              R"({"provider": "claude", "model": "claude-sonnet-4-6", "api_key": ""})");

    // An OpenAI model without an OpenAI key: the vision section carries both keys unchanged,
    // and the Anthropic key is not handed to OpenAI for the advice.
    record = default_settings();
    record["model"] = "gpt-4o";
    record["anthropic_api_key"] = "ant";
    s = build_pipeline_settings(read_desktop_settings(record));
    EXPECT_EQ(s["vision"]["api_key"], "ant");
    EXPECT_EQ(s["vision"]["openai_api_key"], "");
    EXPECT_EQ(s["ultrathink"]["api_key"], "");
    // A Claude model without keys of its own keeps the Anthropic key everywhere.
    record["model"] = "claude-haiku-4-5-20251001";
    record["openai_api_key"] = "oai";
    s = build_pipeline_settings(read_desktop_settings(record));
    EXPECT_EQ(s["ultrathink"]["api_key"], "ant");
    EXPECT_EQ(s["vision"]["openai_api_key"], "oai");
    record["iterations"] = 250;
    record["variant"] = "omaha";
    s = build_pipeline_settings(read_desktop_settings(record));
    EXPECT_EQ(s["simulation"]["default_iterations"], 250);
    EXPECT_EQ(s["simulation"]["default_variant"], "omaha");
    // The client profile goes to the local reader only when one is chosen.
    EXPECT_FALSE(s["vision"].contains("profile"));
    record["profile"] = "pokerth";
    EXPECT_EQ(build_pipeline_settings(read_desktop_settings(record))["vision"]["profile"],
              "pokerth");
    // The count the equity runs against: the players in the hand unless the table is chosen.
    EXPECT_EQ(s["simulation"]["opponents"], "in_hand");
    record["opponents"] = "at_table";
    EXPECT_EQ(build_pipeline_settings(read_desktop_settings(record))["simulation"]["opponents"],
              "at_table");
}

TEST(ModelTable, RowsAndLookup) {
    EXPECT_STREQ(MODELS.front().label, "Local CV (free, offline)");
    EXPECT_STREQ(MODELS.back().id, "gpt-4o-mini");
    EXPECT_EQ(model_row("gpt-4o"), 9u);
    EXPECT_EQ(model_row("local"), 0u);
    EXPECT_EQ(model_row("gpt-4"), std::nullopt);
}

} // namespace
} // namespace feltwise::desktop
