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

// Where the master key is kept.
class MasterKeyHome {
public:
    virtual ~MasterKeyHome() = default;
    // The stored key, or none when the home holds none yet.
    virtual std::optional<std::string> find() = 0;
    // Stores a new key; when another process stored one meanwhile, returns that one instead.
    virtual std::string store(const std::string& key) = 0;
    // Names the home in messages ("the Secret Service", "the key file /path").
    virtual std::string describe() const = 0;
};

inline constexpr const char* PROTECTED_PREFIX = "fwsec1:";
inline constexpr std::size_t MASTER_KEY_BYTES = 32;

// A key file: its folder is created with mode 0700, the file exclusively with mode 0600.
std::unique_ptr<MasterKeyHome> key_file_home(const std::filesystem::path& file);

// The default key file: $XDG_CONFIG_HOME/feltwise/master.key, or ~/.config/feltwise/master.key.
std::filesystem::path default_key_file();

// The Secret Service of the D-Bus session, or none when the session has no bus or no service.
std::unique_ptr<MasterKeyHome> secret_service_home();

// The libsodium codec over a key home. The key is fetched (or made) on first need and kept.
std::unique_ptr<SecretCodec> sodium_codec(std::unique_ptr<MasterKeyHome> home);

// The process's codec: DPAPI on Windows; elsewhere sodium over the Secret Service when the
// session offers one, else over the default key file. Chosen at the first call.
SecretCodec& default_secret_codec();

// True when `stored` is in the protected form.
bool is_protected_value(const std::string& stored);

} // namespace feltwise::desktop
