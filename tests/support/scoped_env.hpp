#pragma once
// Sets or removes an environment variable for the life of the object and puts the old value
// back afterwards. For tests that run single-threaded around the code reading the variable.

#include <cstdlib>
#include <optional>
#include <string>

namespace feltwise::testing {

class ScopedEnv {
  public:
    // `value` nullopt removes the variable.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace feltwise::testing
