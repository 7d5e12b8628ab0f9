// The DPAPI secret store and the settings file on Windows: a value sealed and opened again, a
// tampered value and one sealed for another member refused with our messages, nothing of a
// secret in the clear in the file.
#include "desktop/app_settings.hpp"
#include "desktop/secret_store.hpp"
#include "platform/base64.hpp"
#include "platform/errors.hpp"
#include "tests/windows/test_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace feltwise::windows_test {
namespace {

namespace fs = std::filesystem;

const std::string KEY = "sk-ant-api03-Wine-test-key-0123456789";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DpapiSecrets, SealedValueOpensAgainAndShowsNothingOfIt) {
    desktop::SecretCodec& codec = desktop::default_secret_codec();
    const std::string stored = codec.protect("anthropic_api_key", KEY);
    EXPECT_EQ(stored.rfind("dpapi1:", 0), 0u) << stored;
    EXPECT_TRUE(desktop::is_protected_value(stored));
    EXPECT_EQ(stored.find(KEY), std::string::npos);
    const std::string sealed = base64_decode(std::string_view(stored).substr(7));
    EXPECT_EQ(sealed.find(KEY), std::string::npos);
    EXPECT_EQ(sealed.find("Wine-test"), std::string::npos);
    EXPECT_EQ(codec.reveal("anthropic_api_key", stored), KEY);
    // Sealing is salted: the same value seals differently each time.
    EXPECT_NE(codec.protect("anthropic_api_key", KEY), stored);
    // A value in the clear (an older or hand-edited file) comes back as it is.
    EXPECT_FALSE(desktop::is_protected_value(KEY));
    EXPECT_EQ(codec.reveal("anthropic_api_key", KEY), KEY);
}

TEST(DpapiSecrets, TamperedOrForeignValuesAreRefusedWithOurMessages) {
    desktop::SecretCodec& codec = desktop::default_secret_codec();
    const std::string stored = codec.protect("anthropic_api_key", KEY);
    std::string sealed = base64_decode(std::string_view(stored).substr(7));
    const std::string does_not_open =
        "The protected value of 'anthropic_api_key' in the settings file does not open for this "
        "user; enter it again.";
    struct Case {
        const char* what;
        std::string stored;
        std::string message;
    };
    std::vector<Case> cases;
    for (std::size_t at : {sealed.size() / 2, sealed.size() - 1}) {
        std::string tampered = sealed;
        tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
        cases.push_back({"one bit changed", "dpapi1:" + base64_encode(tampered), does_not_open});
    }
    cases.push_back({"cut short", "dpapi1:" + base64_encode(sealed.substr(0, sealed.size() - 8)),
                     does_not_open});
    cases.push_back(
        {"sealed for another member", codec.protect("openai_api_key", KEY), does_not_open});
    cases.push_back(
        {"not Base64", "dpapi1:@@not base64@@",
         "The protected value of 'anthropic_api_key' in the settings file is damaged."});
    for (const auto& c : cases) {
        try {
            codec.reveal("anthropic_api_key", c.stored);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(SettingsFile, SecretsAreStoredSealedAndReadBackInPlainText) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "settings.json";
    desktop::set_settings_file(file);
    desktop::AppSettings record = desktop::default_settings();
    record["anthropic_api_key"] = KEY;
    record["model"] = "local";
    record["iterations"] = 2500;
    desktop::save_app_settings(record);
    // A second save replaces the file (the atomic replacement over an existing file).
    record["iterations"] = 3000;
    desktop::save_app_settings(record);

    const std::string text = read_text(file);
    EXPECT_EQ(text.find(KEY), std::string::npos) << text;
    EXPECT_NE(text.find("\"anthropic_api_key\": \"dpapi1:"), std::string::npos) << text;
    EXPECT_NE(text.find("\"iterations\": 3000"), std::string::npos) << text;
    const desktop::AppSettings loaded = desktop::load_app_settings();
    EXPECT_EQ(loaded["anthropic_api_key"], KEY);
    EXPECT_EQ(loaded["model"], "local");
    EXPECT_EQ(loaded["iterations"], 3000);
    // Nothing but the file is left in its folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

    // A value tampered with in the file stops the load with the member's message.
    std::string tampered = text;
    const std::size_t at = tampered.find("dpapi1:") + 20;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << tampered;
    try {
        desktop::load_app_settings();
        ADD_FAILURE() << "a tampered value opened";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("'anthropic_api_key'"), std::string::npos) << e.what();
    }
}

TEST(SettingsFile, StaleTemporaryOfADeadProcessIsRemovedByTheNextSave) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "settings.json";
    const fs::path stale = fs::path(folder.path()) / ".settings.json.999999.tmp";
    std::ofstream(stale) << "half a file";
    desktop::set_settings_file(file);
    desktop::save_app_settings(desktop::default_settings());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(file));
}

} // namespace
} // namespace feltwise::windows_test
