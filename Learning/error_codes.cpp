#include "Learning/error_codes.hpp"

#include "platform/errors.hpp"
#include "platform/text.hpp"

namespace feltwise::engine {

std::string infer_error_code(std::string_view message) {
    // ASCII lower-casing: every sought text is ASCII, and other bytes are left as they are.
    const std::string lowered = ascii_lower(std::string(message));
    for (const auto& [sought, code] : ERROR_CODE_TABLE) {
        if (lowered.find(sought) != std::string::npos) {
            return std::string(code);
        }
    }
    return std::string(UNKNOWN_ERROR_CODE);
}

std::string error_code_of(const std::exception& failure) {
    if (const auto* ours = dynamic_cast<const Error*>(&failure); ours && !ours->code().empty()) {
        return ours->code();
    }
    return infer_error_code(failure.what());
}

} // namespace feltwise::engine
