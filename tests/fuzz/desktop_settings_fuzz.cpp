// The desktop settings file, read with a codec that opens what it protects (no key store is
// touched), read into its typed members, then written back and read again.
#include "desktop/app_settings.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/secret_store.hpp"
#include "platform/errors.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

// Protects by a prefix: enough to follow the protected and the plain paths of the reader.
class PrefixCodec : public feltwise::desktop::SecretCodec {
  public:
    std::string protect(const std::string& member, const std::string& plain) override {
        return "fz1:" + member + ":" + plain;
    }
    std::string reveal(const std::string& member, const std::string& stored) override {
        const std::string prefix = "fz1:" + member + ":";
        if (stored.rfind("fz1:", 0) != 0) {
            return stored;
        }
        if (stored.rfind(prefix, 0) != 0) {
            throw feltwise::RuntimeError("Cannot open " + member);
        }
        return stored.substr(prefix.size());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace desktop = feltwise::desktop;
    const std::string& path =
        feltwise::fuzz::write_scratch(feltwise::fuzz::text_of(data, size), ".settings.json");
    desktop::set_settings_file(path);
    PrefixCodec codec;
    try {
        const auto record = desktop::load_app_settings(codec);
        // Every record reads into the typed members without failing.
        (void)desktop::read_desktop_settings(record);
        desktop::save_app_settings(record, codec);
        // What was written must read back as the same record.
        if (desktop::load_app_settings(codec) != record) {
            std::abort();
        }
    } catch (const feltwise::Error&) {
    }
    return 0;
}
