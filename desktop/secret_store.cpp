#include "desktop/secret_store.hpp"

#include "platform/base64.hpp"
#include "platform/errors.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

void ensure_sodium() {
    static const int ready = sodium_init();
    if (ready < 0) {
        throw RuntimeError("Could not start libsodium.");
    }
}

std::string read_key_text(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// The raw key from its Base64 text, checked for length.
std::string decode_key(const std::string& text, const std::string& where) {
    std::string key;
    try {
        key = base64_decode(text);
    } catch (const Error&) {
        throw RuntimeError("The master key in " + where + " is damaged.");
    }
    if (key.size() != MASTER_KEY_BYTES) {
        throw RuntimeError("The master key in " + where + " is damaged.");
    }
    return key;
}

class KeyFileHome : public MasterKeyHome {
public:
    explicit KeyFileHome(fs::path file) : file_(std::move(file)) {}

    std::optional<std::string> find() override {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) {
                return std::nullopt;
            }
            throw RuntimeError("Could not read " + describe() + ": " + std::strerror(errno));
        }
        const std::string text = read_key_text(fd);
        ::close(fd);
        return decode_key(text, describe());
    }

    std::string store(const std::string& key) override {
        make_private_folder(file_.parent_path());
        // Exclusive creation: two processes making a key at once agree on the first one.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                if (auto existing = find()) {
                    return *existing;
                }
            }
            throw RuntimeError("Could not create " + describe() + ": " + std::strerror(errno));
        }
        const std::string text = base64_encode(key) + "\n";
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                        ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            ::unlink(file_.c_str());
            throw RuntimeError("Could not write " + describe() + ".");
        }
        return key;
    }

    std::string describe() const override { return "the key file " + file_.string(); }

private:
    static void make_private_folder(const fs::path& dir) {
        if (dir.empty()) {
            return;
        }
        std::error_code ec;
        if (!fs::exists(dir, ec)) {
            make_private_folder(dir.parent_path());
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
                throw RuntimeError("Could not create the folder " + dir.string() + ": " +
                                   std::strerror(errno));
            }
        }
    }

    fs::path file_;
};

// The libsecret schema of our master key: one item, found by its "purpose" attribute.
const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "org.feltwise.MasterKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

constexpr const char* KEY_PURPOSE = "settings-secrets";

class SecretServiceHome : public MasterKeyHome {
public:
    std::optional<std::string> find() override {
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose",
                                                  KEY_PURPOSE, nullptr);
        if (error != nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            throw RuntimeError("Could not read the master key from the Secret Service: " +
                               message);
        }
        if (text == nullptr) {
            return std::nullopt;
        }
        const std::string value = text;
        secret_password_free(text);
        return decode_key(value, describe());
    }

    std::string store(const std::string& key) override {
        if (auto existing = find()) {
            return *existing;
        }
        GError* error = nullptr;
        const std::string text = base64_encode(key);
        const gboolean ok = secret_password_store_sync(
            key_schema(), SECRET_COLLECTION_DEFAULT, "Feltwise settings key", text.c_str(),
            nullptr, &error, "purpose", KEY_PURPOSE, nullptr);
        if (error != nullptr || !ok) {
            const std::string message = error != nullptr ? error->message : "refused";
            if (error != nullptr) {
                g_error_free(error);
            }
            throw RuntimeError("Could not store the master key in the Secret Service: " +
                               message);
        }
        return key;
    }

    std::string describe() const override { return "the Secret Service"; }
};

class SodiumCodec : public SecretCodec {
public:
    explicit SodiumCodec(std::unique_ptr<MasterKeyHome> home) : home_(std::move(home)) {
        ensure_sodium();
    }

    std::string protect(const std::string& member, const std::string& plain) override {
        const std::string key = master_key(true, member);
        std::string sealed(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                               crypto_aead_xchacha20poly1305_ietf_ABYTES,
                           '\0');
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        randombytes_buf(out, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
        unsigned long long length = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            out + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &length,
            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
            reinterpret_cast<const unsigned char*>(member.data()), member.size(), nullptr, out,
            reinterpret_cast<const unsigned char*>(key.data()));
        sealed.resize(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + length);
        return PROTECTED_PREFIX + base64_encode(sealed);
    }

    std::string reveal(const std::string& member, const std::string& stored) override {
        if (!is_protected_value(stored)) {
            return stored;
        }
        const std::string where = "'" + member + "' in the settings file";
        std::string sealed;
        try {
            sealed = base64_decode(std::string_view(stored).substr(std::strlen(PROTECTED_PREFIX)));
        } catch (const Error&) {
            throw RuntimeError("The protected value of " + where + " is damaged.");
        }
        constexpr size_t overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES +
                                    crypto_aead_xchacha20poly1305_ietf_ABYTES;
        if (sealed.size() < overhead) {
            throw RuntimeError("The protected value of " + where + " is damaged.");
        }
        const std::string key = master_key(false, member);
        const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
        std::string plain(sealed.size() - overhead, '\0');
        unsigned long long length = 0;
        const int status = crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
            in + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            sealed.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            reinterpret_cast<const unsigned char*>(member.data()), member.size(), in,
            reinterpret_cast<const unsigned char*>(key.data()));
        if (status != 0) {
            throw RuntimeError("The protected value of " + where +
                               " does not open with the master key in " + home_->describe() +
                               " (changed, or protected under another key); enter it again.");
        }
        plain.resize(length);
        return plain;
    }

private:
    std::string master_key(bool create, const std::string& member) {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (key_) {
            return *key_;
        }
        std::optional<std::string> key = home_->find();
        if (!key) {
            if (!create) {
                throw RuntimeError("The protected value of '" + member +
                                   "' in the settings file cannot be opened: no master key in " +
                                   home_->describe() + "; enter it again.");
            }
            std::string fresh(MASTER_KEY_BYTES, '\0');
            randombytes_buf(fresh.data(), fresh.size());
            key = home_->store(fresh);
            sodium_memzero(fresh.data(), fresh.size());
        }
        key_ = key;
        return *key_;
    }

    std::unique_ptr<MasterKeyHome> home_;
    std::mutex mutex_;
    std::optional<std::string> key_;
};

} // namespace

bool is_protected_value(const std::string& stored) {
    return stored.rfind(PROTECTED_PREFIX, 0) == 0;
}

std::unique_ptr<MasterKeyHome> key_file_home(const fs::path& file) {
    return std::make_unique<KeyFileHome>(file);
}

fs::path default_key_file() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (config != nullptr && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".config";
    }
    return base / "feltwise" / "master.key";
}

std::unique_ptr<MasterKeyHome> secret_service_home() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        return nullptr;
    }
    // Ask the bus for the service without starting one: a session without a keyring answers
    // with an error, and then the key file is used.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error != nullptr || service == nullptr) {
        if (error != nullptr) {
            g_error_free(error);
        }
        return nullptr;
    }
    GError* lookup_error = nullptr;
    gchar* probe = secret_password_lookup_sync(key_schema(), nullptr, &lookup_error, "purpose",
                                               KEY_PURPOSE, nullptr);
    g_object_unref(service);
    if (lookup_error != nullptr) {
        g_error_free(lookup_error);
        return nullptr;
    }
    if (probe != nullptr) {
        secret_password_free(probe);
    }
    return std::make_unique<SecretServiceHome>();
}

std::unique_ptr<SecretCodec> sodium_codec(std::unique_ptr<MasterKeyHome> home) {
    return std::make_unique<SodiumCodec>(std::move(home));
}

SecretCodec& default_secret_codec() {
    static const std::unique_ptr<SecretCodec> codec = [] {
        std::unique_ptr<MasterKeyHome> home = secret_service_home();
        if (!home) {
            home = key_file_home(default_key_file());
        }
        return sodium_codec(std::move(home));
    }();
    return *codec;
}

} // namespace feltwise::desktop
