// Secret protection on Windows: DPAPI at user scope, the member's name as extra entropy, stored
// as "dpapi1:" followed by Base64. Compiled only on Windows and free of Qt; tests/windows runs
// it under Wine.
#include "desktop/secret_store.hpp"

#include "platform/base64.hpp"
#include "platform/errors.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace feltwise::desktop {
namespace {

// The prefix is seven characters, which reveal skips with substr(7).
constexpr const char* DPAPI_PREFIX = "dpapi1:";

// The blob points into the string without copying. It stays valid only while that string lives
// unchanged. DATA_BLOB takes a non-const pointer, hence the const_cast.
DATA_BLOB blob_of(const std::string& bytes) {
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

class DpapiCodec : public SecretCodec {
  public:
    std::string protect(const std::string& member, const std::string& plain) override {
        DATA_BLOB in = blob_of(plain);
        // The member name is extra entropy, so a value moved to another member does not open.
        DATA_BLOB entropy = blob_of(member);
        DATA_BLOB out{};
        // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt. On success the
        // output is allocated by the system and released with LocalFree.
        if (!CryptProtectData(&in, L"Feltwise", &entropy, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            throw RuntimeError("Could not protect '" + member + "' for the settings file.");
        }
        const std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
        LocalFree(out.pbData);
        return DPAPI_PREFIX + base64_encode(sealed);
    }

    std::string reveal(const std::string& member, const std::string& stored) override {
        // A value without the DPAPI prefix is returned unchanged as plain text.
        if (stored.rfind(DPAPI_PREFIX, 0) != 0) {
            return stored;
        }
        std::string sealed;
        try {
            sealed = base64_decode(std::string_view(stored).substr(7));
        } catch (const std::exception&) {
            throw RuntimeError("The protected value of '" + member +
                               "' in the settings file is damaged.");
        }
        DATA_BLOB in = blob_of(sealed);
        DATA_BLOB entropy = blob_of(member);
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out)) {
            throw RuntimeError("The protected value of '" + member +
                               "' in the settings file does not open for this user; "
                               "enter it again.");
        }
        std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
        // The system's plain copy is zeroed before it is freed. The returned string is a separate
        // copy.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return plain;
    }
};

} // namespace

bool is_protected_value(const std::string& stored) {
    return stored.rfind(DPAPI_PREFIX, 0) == 0;
}

SecretCodec& default_secret_codec() {
    // A function-local static gives one codec for the process, built on the first call.
    static DpapiCodec codec;
    return codec;
}

} // namespace feltwise::desktop
