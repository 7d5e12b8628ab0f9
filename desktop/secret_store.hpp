#pragma once
// Protection of the secrets in the desktop settings file (API keys, the payment key).
//
// On Windows the values go through DPAPI at user scope (secret_store_win32.cpp). Elsewhere they
// are sealed with libsodium's XChaCha20-Poly1305 under a random 32-byte master key, the member's
// name as associated data (a value moved to another member does not open), and written as
// "fwsec1:" followed by the Base64 of nonce and ciphertext. The master key lives in the
// desktop's Secret Service (GNOME Keyring, KWallet) through libsecret when the session has one,
// otherwise in a per-user key file. This guards against a copied, synced or glanced-at settings
// file; it does not guard against programs running as the same user, which can ask the same
// keyring or read the same key file.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace feltwise::desktop {

// Turns a member's plain value into its stored form and back.
class SecretCodec {
  public:
    virtual ~SecretCodec() = default;
    // The stored form of a non-empty plain value.
    virtual std::string protect(const std::string& member, const std::string& plain) = 0;
    // The plain value of a stored value; a value that is not in the protected form is plain text
    // from an older or hand-edited file and comes back as it is. Throws RuntimeError naming the
    // member when a protected value cannot be opened (tampered, wrong or missing key).
    virtual std::string reveal(const std::string& member, const std::string& stored) = 0;
};

// The master key's bytes in memory from sodium_malloc: kept out of swap, fenced by guard pages
// and wiped when freed. Move-only, so that the key is never copied into ordinary memory.
class KeyBytes {
  public:
    KeyBytes() = default;
    ~KeyBytes();
    KeyBytes(KeyBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    KeyBytes& operator=(KeyBytes&& other) noexcept;
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;

    // `size` bytes copied from `bytes`; a fresh random key with `random`.
    static KeyBytes copy_of(const unsigned char* bytes, std::size_t size);
    static KeyBytes random(std::size_t size);

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool operator==(const KeyBytes& other) const;
    // From now on a write to the bytes faults (sodium_mprotect_readonly).
    void make_read_only();

  private:
    // `size` bytes of sodium_malloc memory, not yet written.
    static KeyBytes allocated(std::size_t size);

    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Where the master key is kept.
class MasterKeyHome {
  public:
    virtual ~MasterKeyHome() = default;
    // The stored key, or none when the home holds none yet.
    virtual std::optional<KeyBytes> find() = 0;
    // Stores `key` unless the home holds one already, and returns the key the home holds
    // afterwards: two processes making the first key at once both get the same one.
    virtual KeyBytes store(const KeyBytes& key) = 0;
    // Names the home in messages ("the Secret Service", "the key file /path").
    virtual std::string describe() const = 0;
};

inline constexpr const char* PROTECTED_PREFIX = "fwsec1:";
inline constexpr std::size_t MASTER_KEY_BYTES = 32;

// A key file. Its folder is created with mode 0700; a new key is written whole to a temporary
// file (mkstemp, 0600) and linked into place, which fails when another process linked its key
// first (that key is then read and used). Reading checks the opened folder and file: both must
// be the user's, the folder writable only by the user and the file open to nobody else (a key
// file another user could plant or read is refused, naming the fault), and a symbolic link in
// place of the file is refused.
std::unique_ptr<MasterKeyHome> key_file_home(const std::filesystem::path& file);

// The default key file: feltwise/master.key in the user's config folder ($XDG_CONFIG_HOME, or
// .config in the home folder, which comes from the user database when HOME is unset).
std::filesystem::path default_key_file();

// The Secret Service of the D-Bus session, or none when the session has no bus or no service.
// Making the first key holds a lock on `lock_folder` (created private; by default the folder of
// default_key_file()) across processes, and what the service holds is read back after the store.
std::unique_ptr<MasterKeyHome> secret_service_home();
std::unique_ptr<MasterKeyHome> secret_service_home(const std::filesystem::path& lock_folder);

// The libsodium codec over a key home. The key is fetched (or made) on first need and kept in
// KeyBytes, read-only from then on; the key's text forms in between are wiped.
std::unique_ptr<SecretCodec> sodium_codec(std::unique_ptr<MasterKeyHome> home);

// The process's codec: DPAPI on Windows; elsewhere sodium over the Secret Service when the
// session offers one, else over the default key file. Chosen at the first call.
SecretCodec& default_secret_codec();

// True when `stored` is in the protected form.
bool is_protected_value(const std::string& stored);

} // namespace feltwise::desktop
