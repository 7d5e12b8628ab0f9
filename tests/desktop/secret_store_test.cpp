#include "desktop/secret_store.hpp"
#include "platform/base64.hpp"
#include "platform/errors.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <libsecret/secret.h>

#include <functional>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::failure_of;
using feltwise::testing::NO_FAILURE;
using feltwise::testing::TempDir;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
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
        {"tampered",
         [&] { return sodium_codec(key_file_home(file))->reveal("anthropic_api_key", tampered); },
         "'anthropic_api_key'"},
        {"moved to another member",
         [&] { return sodium_codec(key_file_home(file))->reveal("openai_api_key", stored); },
         "'openai_api_key'"},
        {"wrong key",
         [&] {
             return sodium_codec(key_file_home(other_file))->reveal("anthropic_api_key", stored);
         },
         "does not open"},
        {"cut short",
         [&] {
             return sodium_codec(key_file_home(file))->reveal("stripe_secret_key", "fwsec1:AAAA");
         },
         "'stripe_secret_key'"},
        {"not base64",
         [&] {
             return sodium_codec(key_file_home(file))->reveal("stripe_secret_key", "fwsec1:%%%");
         },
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
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const std::string damaged =
        failure_of([&] { sodium_codec(key_file_home(file))->reveal("anthropic_api_key", stored); });
    EXPECT_NE(damaged.find("damaged"), std::string::npos) << damaged;
}

// A key file or folder that someone else could have planted or can read is refused, with a
// message that names the file and the fault, and the sealed values do not open under it.
TEST(KeyFile, RefusedUnlessPrivateToTheUser) {
    const uid_t nobody = 65534;
    struct Case {
        const char* what;
        mode_t folder_mode;
        mode_t file_mode;
        bool file_of_nobody;
        bool folder_of_nobody;
        bool link;
        const char* expected; // "" when the key is used
    };
    const std::vector<Case> cases = {
        {"private", 0700, 0600, false, false, false, ""},
        {"read-only file, readable folder", 0755, 0400, false, false, false, ""},
        {"file open to everybody", 0700, 0666, false, false, false,
         "mode 0666 opens it to every user"},
        {"file readable by the group", 0700, 0640, false, false, false, "opens it to its group"},
        {"file of another user", 0700, 0600, true, false, false, "belongs to user 65534"},
        {"0666 file of another user", 0700, 0666, true, false, false, "belongs to user 65534"},
        {"symbolic link", 0700, 0600, false, false, true, "symbolic link"},
        {"folder writable by all", 0777, 0600, false, false, false, "lets every user write"},
        {"shared sticky folder", 01777, 0600, false, false, false, "mode 1777"},
        {"folder writable by the group", 0770, 0600, false, false, false, "lets its group write"},
        {"folder of another user", 0700, 0600, false, true, false, "belongs to user 65534"},
    };
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing files to another user needs root";
    }
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path folder = fs::path(dir.path()) / "feltwise";
        const fs::path file = folder / "master.key";
        const std::string stored =
            sodium_codec(key_file_home(file))->protect("openai_api_key", "sk-1");
        if (c.link) {
            fs::rename(file, fs::path(dir.path()) / "real.key");
            fs::create_symlink(fs::path(dir.path()) / "real.key", file);
        }
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        if (c.file_of_nobody) {
            ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
        }
        if (c.folder_of_nobody) {
            ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
        }
        const std::string message = failure_of(
            [&] { (void)sodium_codec(key_file_home(file))->reveal("openai_api_key", stored); });
        if (*c.expected == '\0') {
            EXPECT_EQ(message, NO_FAILURE) << c.what;
            continue;
        }
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(c.folder_mode != 0700 || c.folder_of_nobody ? folder.string()
                                                                           : file.string()),
                  std::string::npos)
            << c.what << ": " << message;
        // Protecting a new value does not go round the check either.
        EXPECT_NE(failure_of([&] { (void)sodium_codec(key_file_home(file))->protect("x", "y"); }),
                  NO_FAILURE)
            << c.what;
    }
}

// Without HOME the key goes under the user database's home folder, never the shared
// temporary folder.
TEST(KeyFile, HomeFromTheUserDatabaseWhenHomeIsUnset) {
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const std::string home = entry->pw_dir;
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        saved.push_back(
            {name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
        ::unsetenv(name);
    }
    const fs::path unset = default_key_file();
    ::setenv("HOME", "", 1);
    const fs::path empty = default_key_file();
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    const fs::path relative = default_key_file();
    ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
    const fs::path absolute = default_key_file();
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    const fs::path expected = fs::path(home) / ".config" / "feltwise" / "master.key";
    EXPECT_EQ(unset, expected);
    EXPECT_EQ(empty, expected);
    EXPECT_EQ(relative, expected);
    EXPECT_EQ(absolute, fs::path("/elsewhere/config/feltwise/master.key"));
}

// Processes started together that each need the first key all end with the same key: every
// value any of them sealed opens with a codec made afterwards. `make_home` is called in each
// child.
void expect_one_first_key(const std::function<std::unique_ptr<MasterKeyHome>()>& make_home,
                          const std::function<void()>& reset, const std::string& results,
                          int rounds, int children) {
    for (int round = 0; round < rounds; ++round) {
        reset();
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> pids;
        for (int child = 0; child < children; ++child) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                char byte;
                (void)::read(go[0], &byte, 1); // all start at once
                int status = 0;
                try {
                    const std::string stored =
                        sodium_codec(make_home())
                            ->protect("anthropic_api_key", "sk-" + std::to_string(child));
                    std::ofstream(results + "/" + std::to_string(child)) << stored;
                } catch (const std::exception& e) {
                    std::ofstream(results + "/" + std::to_string(child) + ".error") << e.what();
                    status = 1;
                }
                ::_exit(status);
            }
            pids.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]); // the end of the pipe releases them
        for (const pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        // The check runs in a child too: a process that has used the session bus is not forked.
        const pid_t checker = ::fork();
        ASSERT_GE(checker, 0);
        if (checker == 0) {
            int opened = 0;
            try {
                auto codec = sodium_codec(make_home());
                for (int child = 0; child < children; ++child) {
                    std::ifstream in(results + "/" + std::to_string(child));
                    std::string stored;
                    std::getline(in, stored);
                    opened +=
                        codec->reveal("anthropic_api_key", stored) == "sk-" + std::to_string(child);
                }
            } catch (const std::exception& e) {
                std::ofstream(results + "/check.error") << e.what();
            }
            ::_exit(opened == children ? 0 : 1);
        }
        int status = 0;
        ::waitpid(checker, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ": not every sealed value opens with the key kept";
        for (const auto& entry : fs::directory_iterator(results)) {
            if (entry.path().extension() == ".error") {
                std::ifstream in(entry.path());
                std::string text;
                std::getline(in, text);
                ADD_FAILURE() << entry.path().filename() << ": " << text;
            }
            fs::remove(entry.path());
        }
    }
}

TEST(KeyFile, FirstKeyIsMadeOnceByProcessesStartingTogether) {
    TempDir dir;
    const fs::path file = fs::path(dir.path()) / "cfg" / "feltwise" / "master.key";
    const std::string results = dir.path() + "/results";
    fs::create_directory(results);
    expect_one_first_key([&] { return key_file_home(file); },
                         [&] { fs::remove_all(file.parent_path()); }, results, 20, 6);
    // Only the key file is left: no temporary file of a loser stays behind.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"master.key"});
}

TEST(KeyBytes, HeldInGuardedMemoryThatTurnsReadOnly) {
    KeyBytes key = KeyBytes::random(MASTER_KEY_BYTES);
    ASSERT_EQ(key.size(), MASTER_KEY_BYTES);
    KeyBytes copy = KeyBytes::copy_of(key.data(), key.size());
    EXPECT_TRUE(copy == key);
    KeyBytes moved = std::move(copy);
    EXPECT_EQ(copy.data(), nullptr);
    EXPECT_TRUE(moved == key);
    EXPECT_FALSE(KeyBytes::random(MASTER_KEY_BYTES) == key);
    key.make_read_only();
    // A stray write into the kept key faults instead of changing it.
    EXPECT_DEATH(const_cast<unsigned char*>(key.data())[0] ^= 1, "");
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
// desktop_secret_service starts both); skipped elsewhere. Comes before every test that talks
// to the bus in this process, since it forks.
TEST(SecretService, FirstKeyIsMadeOnceByProcessesStartingTogether) {
    if (std::getenv("FELTWISE_KEYRING_TEST") == nullptr) {
        GTEST_SKIP() << "needs the private keyring session of the desktop_secret_service test";
    }
    TempDir dir;
    const std::string results = dir.path() + "/results";
    fs::create_directory(results);
    const fs::path lock = fs::path(dir.path()) / "lock";
    const auto clear = [] {
        // In a child, as above: the item the last round left goes.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const SecretSchema schema = {"org.feltwise.MasterKey",
                                         SECRET_SCHEMA_NONE,
                                         {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
            GError* error = nullptr;
            secret_password_clear_sync(&schema, nullptr, &error, "purpose", "settings-secrets",
                                       nullptr);
            ::_exit(error == nullptr ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    expect_one_first_key(
        [&] {
            auto home = secret_service_home(lock);
            if (!home) {
                throw RuntimeError("no Secret Service in the child");
            }
            return home;
        },
        clear, results, 5, 4);
}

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
