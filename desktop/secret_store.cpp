/*
 * Keeps the settings-file secrets under a libsodium master key and stores that key either in the
 * Secret Service or in a key file. default_secret_codec picks the home once: the Secret Service
 * when the session bus answers a probe, otherwise the key file. SodiumCodec fetches the key from
 * its home on first need, or makes and stores one when protecting. It caches the key read-only
 * behind a mutex, and every later protect and reveal uses that cache. Both homes make store return
 * the key actually held afterwards, so concurrent first runs agree on one key. Key text passing
 * through std::string is wiped before it is freed.
 */
#include "desktop/secret_store.hpp"

#include "desktop/private_files.hpp"
#include "platform/base64.hpp"
#include "platform/errors.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

void ensure_sodium() {
    // The static local runs sodium_init once. Its saved result is rechecked on every call, so a
    // failed start throws each time.
    static const int ready = sodium_init();
    if (ready < 0) {
        throw RuntimeError("Could not start libsodium.");
    }
}

// A std::string holding key material, wiped before it is freed.
struct WipedText {
    std::string text;
    WipedText() = default;
    explicit WipedText(std::string value) : text(std::move(value)) {}
    ~WipedText() { sodium_memzero(text.data(), text.size()); }
    // Copies are deleted so no second, unwiped string of key text can exist.
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
};

// The key file's text (at most a few hundred bytes are read), without its line end.
void read_key_text(int fd, WipedText& out) {
    out.text.reserve(4096 + 256); // no reallocation leaves a copy behind
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The size check comes before the append, so the text stops at most one buffer past 4096.
        // That gives 4096 + 256 = 4352 bytes, which the reserved capacity holds.
        if (got <= 0 || out.text.size() > 4096) {
            break;
        }
        out.text.append(buffer, static_cast<size_t>(got));
    }
    sodium_memzero(buffer, sizeof buffer);
    // This strips the line end that store writes after the Base64, and also a "\r\n" from a
    // hand-edited file.
    while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == '\r')) {
        out.text.pop_back();
    }
}

// The raw key from its Base64 text, checked for length.
KeyBytes decode_key(const std::string& text, const std::string& where) {
    WipedText key;
    try {
        // The decoded bytes go straight into a WipedText, so the raw key in ordinary memory is
        // wiped on return or on throw.
        key.text = base64_decode(text);
    } catch (const Error&) {
        throw RuntimeError("The master key in " + where + " is damaged.");
    }
    // Anything other than exactly 32 decoded bytes counts as damaged, with the same message as bad
    // Base64.
    if (key.text.size() != MASTER_KEY_BYTES) {
        throw RuntimeError("The master key in " + where + " is damaged.");
    }
    return KeyBytes::copy_of(reinterpret_cast<const unsigned char*>(key.text.data()),
                             key.text.size());
}

std::string encode_key(const KeyBytes& key) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// Keeps the key as one Base64 line in a file. Each access first opens the folder and then works
// relative to that descriptor with openat, linkat and unlinkat, so one operation stays on one
// folder.
class KeyFileHome : public MasterKeyHome {
  public:
    explicit KeyFileHome(fs::path file) : file_(std::move(file)) {}

    std::optional<KeyBytes> find() override {
        const FileDescriptor dir = open_private_folder(folder(), "the key folder");
        // An empty descriptor from open_private_folder means the folder does not exist, which
        // counts as no key.
        if (!dir) {
            return std::nullopt;
        }
        return find_in(dir.get());
    }

    KeyBytes store(const KeyBytes& key) override {
        make_private_folders(folder());
        const FileDescriptor dir = open_private_folder(folder(), "the key folder");
        if (!dir) {
            throw RuntimeError("Could not create " + describe() + ": its folder is gone.");
        }
        // The whole key goes to a temporary file first, and a link puts it in place: a reader
        // never meets a half-written key, and a key linked first by another process wins.
        std::string temp_pattern = ".";
        temp_pattern += file_.filename().string();
        temp_pattern += ".XXXXXX";
        std::string temp = (folder() / temp_pattern).string();
        // mkostemp creates the file exclusively, and O_CLOEXEC keeps the descriptor out of child
        // processes.
        const FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (!fd) {
            throw RuntimeError("Could not create " + describe() + ": " + std::strerror(errno));
        }
        const std::string temp_name = fs::path(temp).filename().string();
        // This removes the temporary name on every exit, including throws. After a successful link
        // the key stays reachable under its final name, because linkat added a second name rather
        // than moving the file.
        struct Unlink {
            int dir;
            const std::string& name;
            ~Unlink() { ::unlinkat(dir, name.c_str(), 0); }
        } unlink_temp{dir.get(), temp_name};
        const WipedText text(encode_key(key));
        // A short write of the text or of the newline counts as failure, as does a failed fsync.
        // Only fully flushed key text is ever linked.
        const bool written = ::write(fd.get(), text.text.data(), text.text.size()) ==
                                 static_cast<ssize_t>(text.text.size()) &&
                             ::write(fd.get(), "\n", 1) == 1 && ::fsync(fd.get()) == 0;
        if (!written) {
            throw RuntimeError("Could not write " + describe() + ": " + std::strerror(errno));
        }
        const std::string name = file_.filename().string();
        // linkat never replaces an existing name, so whichever process links first sets the key.
        if (::linkat(dir.get(), temp_name.c_str(), dir.get(), name.c_str(), 0) != 0) {
            if (errno == EEXIST) {
                // EEXIST means another process won the race, so its key is read and returned in
                // place of ours.
                if (auto existing = find_in(dir.get())) {
                    return std::move(*existing);
                }
            }
            throw RuntimeError("Could not create " + describe() + ": " + std::strerror(errno));
        }
        ::fsync(dir.get());
        return KeyBytes::copy_of(key.data(), key.size());
    }

    std::string describe() const override { return "the key file " + file_.string(); }

  private:
    // A bare file name such as "master.key" resolves to the current folder.
    fs::path folder() const {
        return file_.has_parent_path() ? file_.parent_path() : fs::path(".");
    }

    std::optional<KeyBytes> find_in(int dir) {
        const FileDescriptor fd(
            ::openat(dir, file_.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOENT) {
                return std::nullopt;
            }
            if (errno == ELOOP) {
                throw RuntimeError("Refusing " + describe() +
                                   ": it is a symbolic link. Remove it and enter your keys "
                                   "again.");
            }
            throw RuntimeError("Could not read " + describe() + ": " + std::strerror(errno));
        }
        // The opened file is checked before any byte is read, so a refused file is never decoded.
        check_private_file(fd.get(), file_, "the key file");
        WipedText text;
        read_key_text(fd.get(), text);
        return decode_key(text.text, describe());
    }

    fs::path file_;
};

// The libsecret schema of our master key: one item, found by its "purpose" attribute.
const SecretSchema* key_schema() {
    // The schema is static, so the pointer returned stays valid for the process. The attribute
    // list ends at the entry with a null name.
    static const SecretSchema schema = {
        "org.feltwise.MasterKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// The attribute value that marks the single item holding the key.
constexpr const char* KEY_PURPOSE = "settings-secrets";

// Keeps the key as a password item in the desktop Secret Service. lock_folder_ is used only to
// serialise store across processes.
class SecretServiceHome : public MasterKeyHome {
  public:
    explicit SecretServiceHome(fs::path lock_folder) : lock_folder_(std::move(lock_folder)) {}

    std::optional<KeyBytes> find() override {
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose",
                                                  KEY_PURPOSE, nullptr);
        if (error != nullptr) {
            // The message is copied before g_error_free releases it.
            const std::string message = error->message;
            g_error_free(error);
            throw RuntimeError("Could not read the master key from the Secret Service: " + message);
        }
        if (text == nullptr) {
            return std::nullopt;
        }
        // The secret is copied into a WipedText before the service's buffer is freed, so the copy
        // that lives on is wiped later.
        WipedText value(text);
        secret_password_free(text); // wipes the service's copy
        return decode_key(value.text, describe());
    }

    KeyBytes store(const KeyBytes& key) override {
        // The service replaces an item of the same attributes, so that a look-up and a store
        // of two processes could interleave and each keep its own key. A lock held across
        // processes makes look-up, store and read-back one step.
        make_private_folders(lock_folder_);
        const FileDescriptor lock = open_private_folder(lock_folder_, "the settings folder");
        // This is an exclusive flock on the folder's descriptor. It waits while another process
        // holds the lock.
        if (!lock || ::flock(lock.get(), LOCK_EX) != 0) {
            throw RuntimeError("Could not lock " + lock_folder_.string() +
                               " to make the master key: " + std::strerror(errno));
        }
        // Under the lock, a key stored by another process wins over the new one.
        if (auto existing = find()) {
            return std::move(*existing);
        }
        GError* error = nullptr;
        WipedText text(encode_key(key));
        const gboolean ok = secret_password_store_sync(
            key_schema(), SECRET_COLLECTION_DEFAULT, "Feltwise settings key", text.text.c_str(),
            nullptr, &error, "purpose", KEY_PURPOSE, nullptr);
        if (error != nullptr || !ok) {
            // A false result with no GError is reported as "refused".
            const std::string message = error != nullptr ? error->message : "refused";
            if (error != nullptr) {
                g_error_free(error);
            }
            throw RuntimeError("Could not store the master key in the Secret Service: " + message);
        }
        // The key to use is the one the service holds now.
        auto held = find();
        if (!held) {
            throw RuntimeError("The Secret Service did not keep the master key.");
        }
        return std::move(*held);
    }

    std::string describe() const override { return "the Secret Service"; }

  private:
    fs::path lock_folder_;
};

class SodiumCodec : public SecretCodec {
  public:
    explicit SodiumCodec(std::unique_ptr<MasterKeyHome> home) : home_(std::move(home)) {
        ensure_sodium();
    }

    // The sealed bytes are a 24-byte nonce, then the ciphertext with a 16-byte tag. A 10-byte
    // plain value gives 24 + 10 + 16 = 50 bytes before Base64 and the prefix.
    std::string protect(const std::string& member, const std::string& plain) override {
        const unsigned char* key = master_key(true, member);
        std::string sealed(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                               crypto_aead_xchacha20poly1305_ietf_ABYTES,
                           '\0');
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        // A fresh random nonce per call makes two protections of the same value differ.
        randombytes_buf(out, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
        unsigned long long length = 0;
        // The member name is the associated data, so the tag binds the value to that member. The
        // nonce is read from the start of the output buffer.
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            out + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &length,
            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
            reinterpret_cast<const unsigned char*>(member.data()), member.size(), nullptr, out,
            key);
        sealed.resize(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + length);
        return PROTECTED_PREFIX + base64_encode(sealed);
    }

    std::string reveal(const std::string& member, const std::string& stored) override {
        // A value without the prefix is returned unchanged as plain text.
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
        // At least 24 + 16 = 40 bytes are needed. Exactly 40 bytes opens to an empty value.
        if (sealed.size() < overhead) {
            throw RuntimeError("The protected value of " + where + " is damaged.");
        }
        // Revealing passes create as false, so a missing key throws instead of making a new key
        // that could never open this value.
        const unsigned char* key = master_key(false, member);
        const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
        std::string plain(sealed.size() - overhead, '\0');
        unsigned long long length = 0;
        // This fails when the tag does not verify: the key differs, a byte changed, or the value
        // belongs to another member name.
        const int status = crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
            in + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            sealed.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            reinterpret_cast<const unsigned char*>(member.data()), member.size(), in, key);
        if (status != 0) {
            throw RuntimeError("The protected value of " + where +
                               " does not open with the master key in " + home_->describe() +
                               " (changed, or protected under another key); enter it again.");
        }
        plain.resize(length);
        return plain;
    }

  private:
    // The key, fetched or made at the first need; it never changes afterwards, so the pointer
    // stays good for the codec's life.
    const unsigned char* master_key(bool create, const std::string& member) {
        // The mutex makes the first fetch happen once across threads. Every later call returns the
        // cached pointer.
        const std::lock_guard<std::mutex> guard(mutex_);
        if (key_) {
            return key_->data();
        }
        std::optional<KeyBytes> key = home_->find();
        if (!key) {
            if (!create) {
                throw RuntimeError("The protected value of '" + member +
                                   "' in the settings file cannot be opened: no master key in " +
                                   home_->describe() + "; enter it again.");
            }
            // store may return another process's key instead of this random one. Whichever key it
            // returns is the one cached.
            key = home_->store(KeyBytes::random(MASTER_KEY_BYTES));
        }
        key_ = std::move(key);
        // This is done after the move into key_, since these are the bytes whose pointer is handed
        // out.
        key_->make_read_only();
        return key_->data();
    }

    std::unique_ptr<MasterKeyHome> home_;
    std::mutex mutex_;
    std::optional<KeyBytes> key_;
};

} // namespace

// A moved-from object holds null and frees nothing.
KeyBytes::~KeyBytes() {
    if (data_ != nullptr) {
        sodium_free(data_); // wipes the bytes first
    }
}

KeyBytes& KeyBytes::operator=(KeyBytes&& other) noexcept {
    // The self check keeps a self-move from freeing the bytes it would then keep.
    if (this != &other) {
        if (data_ != nullptr) {
            sodium_free(data_);
        }
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

KeyBytes KeyBytes::allocated(std::size_t size) {
    // libsodium is started before sodium_malloc is called.
    ensure_sodium();
    KeyBytes key;
    key.data_ = static_cast<unsigned char*>(sodium_malloc(size));
    if (key.data_ == nullptr) {
        throw RuntimeError("Could not allocate protected memory for the master key.");
    }
    key.size_ = size;
    return key;
}

KeyBytes KeyBytes::copy_of(const unsigned char* bytes, std::size_t size) {
    KeyBytes key = allocated(size);
    std::memcpy(key.data_, bytes, size);
    return key;
}

KeyBytes KeyBytes::random(std::size_t size) {
    KeyBytes key = allocated(size);
    randombytes_buf(key.data_, size);
    return key;
}

void KeyBytes::make_read_only() {
    if (data_ != nullptr) {
        sodium_mprotect_readonly(data_);
    }
}

bool KeyBytes::operator==(const KeyBytes& other) const {
    // sodium_memcmp compares in constant time. Two empty keys are equal without touching their
    // null pointers.
    return size_ == other.size_ && (size_ == 0 || sodium_memcmp(data_, other.data_, size_) == 0);
}

bool is_protected_value(const std::string& stored) {
    // rfind starting at position 0 matches only a prefix, so "xfwsec1:..." is not protected.
    return stored.rfind(PROTECTED_PREFIX, 0) == 0;
}

std::unique_ptr<MasterKeyHome> key_file_home(const fs::path& file) {
    return std::make_unique<KeyFileHome>(file);
}

fs::path default_key_file() {
    return user_config_folder() / "feltwise" / "master.key";
}

// Without a session bus address there is no Secret Service to ask. The lock folder defaults to the
// key file's folder.
std::unique_ptr<MasterKeyHome> secret_service_home() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        return nullptr;
    }
    return secret_service_home(default_key_file().parent_path());
}

std::unique_ptr<MasterKeyHome> secret_service_home(const fs::path& lock_folder) {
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
    // A probe lookup checks that the service answers requests. A missing item still counts as
    // usable; only an error falls back to the key file.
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
    return std::make_unique<SecretServiceHome>(lock_folder);
}

std::unique_ptr<SecretCodec> sodium_codec(std::unique_ptr<MasterKeyHome> home) {
    return std::make_unique<SodiumCodec>(std::move(home));
}

SecretCodec& default_secret_codec() {
    // The static local chooses the home on the first call only. Later calls reuse the same codec.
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
