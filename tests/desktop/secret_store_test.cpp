#include "desktop/secret_store.hpp"
#include "platform/base64.hpp"
#include "platform/errors.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::TempDir;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The message of the failure `call` throws, or "" when it throws nothing.
template <typename Call> std::string failure_of(Call call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(KeyFile, MadeOnFirstUseWithPrivateModesAndSharedByLaterCodecs) {
    TempDir dir;
    const fs::path file = fs::path(dir.path()) / "cfg" / "feltwise" / "master.key";
    auto codec = sodium_codec(key_file_home(file));
    EXPECT_EQ(codec->reveal("openai_api_key", "plain-old-key"), "plain-old-key");
    EXPECT_FALSE(fs::exists(file)); // reading plain values needs no key
    const std::string stored = codec->protect("openai_api_key", "sk-123");
    EXPECT_TRUE(is_protected_value(stored));
    EXPECT_EQ(stored.find("sk-123"), std::string::npos);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(base64_decode(std::string(file.string().empty() ? "" : [&] {
                                std::ifstream in(file);
                                std::string line;
                                std::getline(in, line);
                                return line;
                            }()))
                  .size(),
              MASTER_KEY_BYTES);
    auto later = sodium_codec(key_file_home(file));
    EXPECT_EQ(later->reveal("openai_api_key", stored), "sk-123");
    // A second codec protecting first does not replace the existing key.
    auto third = sodium_codec(key_file_home(file));
    const std::string other = third->protect("anthropic_api_key", "sk-ant");
    EXPECT_EQ(later->reveal("anthropic_api_key", other), "sk-ant");
}

TEST(KeyFile, FailuresNameTheMemberAndNeverGiveGarbage) {
    TempDir dir;
    const fs::path file = fs::path(dir.path()) / "master.key";
    auto codec = sodium_codec(key_file_home(file));
    const std::string stored = codec->protect("anthropic_api_key", "sk-ant-xyz");

    std::string tampered = stored;
    const size_t at = tampered.size() - 6;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';

    const fs::path other_file = fs::path(dir.path()) / "other.key";
    auto other = sodium_codec(key_file_home(other_file));
    (void)other->protect("x", "make a key");

    struct Case {
        const char* what;
        std::function<std::string()> call;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"tampered", [&] { return sodium_codec(key_file_home(file))->reveal("anthropic_api_key", tampered); },
         "'anthropic_api_key'"},
        {"moved to another member",
         [&] { return sodium_codec(key_file_home(file))->reveal("openai_api_key", stored); },
         "'openai_api_key'"},
        {"wrong key", [&] { return sodium_codec(key_file_home(other_file))->reveal("anthropic_api_key", stored); },
         "does not open"},
        {"cut short", [&] { return sodium_codec(key_file_home(file))->reveal("stripe_secret_key", "fwsec1:AAAA"); },
         "'stripe_secret_key'"},
        {"not base64", [&] { return sodium_codec(key_file_home(file))->reveal("stripe_secret_key", "fwsec1:%%%"); },
         "damaged"},
    };
    for (const auto& c : cases) {
        const std::string message = failure_of(c.call);
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
    }

    fs::remove(file);
    const std::string missing =
        failure_of([&] { sodium_codec(key_file_home(file))->reveal("anthropic_api_key", stored); });
    EXPECT_NE(missing.find("'anthropic_api_key'"), std::string::npos) << missing;
    EXPECT_NE(missing.find("no master key"), std::string::npos) << missing;

    std::ofstream(file) << "c2hvcnQ=\n"; // a key of five bytes
    const std::string damaged =
        failure_of([&] { sodium_codec(key_file_home(file))->reveal("anthropic_api_key", stored); });
    EXPECT_NE(damaged.find("damaged"), std::string::npos) << damaged;
}

TEST(SecretService, AbsentWithoutASessionBus) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = bus != nullptr ? bus : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(secret_service_home(), nullptr);
    if (bus != nullptr) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    }
}

// Runs against a real gnome-keyring-daemon in a private D-Bus session (the ctest entry
// desktop_secret_service starts both); skipped elsewhere.
TEST(SecretService, KeyLivesInTheKeyringAndNoKeyFileIsMade) {
    if (std::getenv("FELTWISE_KEYRING_TEST") == nullptr) {
        GTEST_SKIP() << "needs the private keyring session of the desktop_secret_service test";
    }
    auto home = secret_service_home();
    ASSERT_NE(home, nullptr) << "the session offers no Secret Service";
    EXPECT_EQ(home->describe(), "the Secret Service");
    auto codec = sodium_codec(std::move(home));
    const std::string stored = codec->protect("anthropic_api_key", "sk-in-keyring");
    auto again = sodium_codec(secret_service_home());
    EXPECT_EQ(again->reveal("anthropic_api_key", stored), "sk-in-keyring");
    auto probe = secret_service_home();
    const auto key = probe->find();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), MASTER_KEY_BYTES);
    EXPECT_FALSE(fs::exists(default_key_file()));
    // The process codec picks the keyring in this session.
    EXPECT_EQ(default_secret_codec().reveal("anthropic_api_key", stored), "sk-in-keyring");
}

} // namespace
} // namespace feltwise::desktop
