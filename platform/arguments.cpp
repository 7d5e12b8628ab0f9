/*
 * Holds a program's command-line words in one vector. Named values and flags are taken out of it
 * first, each call shrinking the vector, and the positional readers then index what remains, so
 * every take_ call must come before reading by position. run_reporting_failure wraps a program
 * body and turns any std::exception into an error line and status 1.
 */
#include "platform/arguments.hpp"

#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <exception>
#include <ostream>
#include <utility>

namespace feltwise {

Arguments::Arguments(int argc, const char* const* argv) {
    // Starts at 1 to leave out the program name in argv[0].
    for (int i = 1; i < argc; ++i) {
        words_.emplace_back(argv[i]);
    }
}

Arguments::Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

std::optional<std::string> Arguments::take_value(std::string_view name, std::string_view what) {
    const std::string joined = std::string(name) + "=";
    const auto missing = [&] {
        return InputError(std::string(name) + " needs " + std::string(what));
    };
    std::optional<std::string> value;
    // The index only advances when nothing was erased, since an erase moves the next word into
    // place i. For ["--x", "a", "--x=b", "c"] and name "--x", "a" then "b" are taken, only "c" is
    // left, and "b" is returned.
    for (std::size_t i = 0; i < words_.size();) {
        const auto at = words_.begin() + static_cast<std::ptrdiff_t>(i);
        if (words_[i] == name) {
            if (i + 1 >= words_.size() || words_[i + 1].empty()) {
                throw missing();
            }
            value = words_[i + 1];
            words_.erase(at, at + 2);
        } else if (words_[i].rfind(joined, 0) == 0) {
            value = words_[i].substr(joined.size());
            if (value->empty()) {
                throw missing();
            }
            words_.erase(at);
        } else {
            ++i;
        }
    }
    return value;
}

bool Arguments::take_flag(std::string_view name) {
    const auto first_kept = std::remove(words_.begin(), words_.end(), name);
    const bool found = first_kept != words_.end();
    words_.erase(first_kept, words_.end());
    return found;
}

std::string Arguments::at_or(std::size_t index, std::string fallback) const {
    return index < words_.size() ? words_[index] : std::move(fallback);
}

int Arguments::int_at_or(std::size_t index, int fallback, std::string_view what) const {
    if (index >= words_.size()) {
        return fallback;
    }
    if (const auto number = parse_plain_int(words_[index])) {
        return *number;
    }
    throw InputError(std::string(what) + " must be a whole number, got '" + words_[index] + "'");
}

int run_reporting_failure(const std::function<int()>& body, std::ostream& err) {
    try {
        return body();
    } catch (const std::exception& e) {
        err << "Error: " << e.what() << "\n";
        return 1;
    }
}

} // namespace feltwise
