#pragma once
// The message of a failure, for tests that compare what a call says when it fails.

#include "platform/errors.hpp"

#include <string>

namespace feltwise::testing {

inline constexpr const char* NO_FAILURE = "(no failure)";

// The message of the project error (feltwise::Error) that `call` throws, or NO_FAILURE when it
// throws none. Any other exception passes through and fails the test where it is not caught.
template <typename Call> std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return NO_FAILURE;
}

} // namespace feltwise::testing
