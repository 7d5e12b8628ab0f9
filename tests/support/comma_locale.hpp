#pragma once
// A decimal-comma LC_NUMERIC for one scope, as a desktop user's environment may set it (Qt sets
// the C locale from the environment). The locale is compiled by localedef into a private
// folder found through LOCPATH, so no locale has to be installed: only localedef and the
// charmap of the C library's locale sources. The previous LC_NUMERIC comes back afterwards.
// For tests that run single-threaded around the code under test (setlocale is process-wide).

#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <clocale>
#include <fstream>
#include <memory>
#include <string>

namespace feltwise::testing {

class CommaLocale {
  public:
    CommaLocale() {
        const std::string source = dir_.write("comma_numeric", "LC_NUMERIC\n"
                                                               "decimal_point \",\"\n"
                                                               "thousands_sep \".\"\n"
                                                               "grouping 3;3\n"
                                                               "END LC_NUMERIC\n");
        // -c: the source defines LC_NUMERIC only; the other categories stay C's.
        const ProcessResult made =
            run_process("/usr/bin/localedef",
                        {"-c", "-f", "UTF-8", "-i", source, dir_.path() + "/xx_XX.UTF-8"});
        if (made.exit_code < 0 || !std::ifstream(dir_.path() + "/xx_XX.UTF-8/LC_NUMERIC")) {
            reason_ = "localedef could not make the locale: " + made.err;
            return;
        }
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        path_ = std::make_unique<ScopedEnv>("LOCPATH", dir_.path());
        if (std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") == nullptr ||
            std::string(std::localeconv()->decimal_point) != ",") {
            reason_ = "the C library did not take the decimal-comma locale";
            std::setlocale(LC_NUMERIC, saved_.c_str());
            return;
        }
        active_ = true;
    }
    ~CommaLocale() {
        if (active_) {
            std::setlocale(LC_NUMERIC, saved_.c_str());
        }
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Whether LC_NUMERIC is the decimal-comma locale now; else why not.
    bool active() const { return active_; }
    const std::string& reason() const { return reason_; }

  private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
    std::string saved_;
    std::string reason_;
    bool active_ = false;
};

} // namespace feltwise::testing
