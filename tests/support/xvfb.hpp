#pragma once
// A private X server (Xvfb) for tests that need real windows: started on the first free
// display of a range, stopped (by its own pid) when the object goes.

#include <string>
#include <sys/types.h>

namespace feltwise::testing {

class Xvfb {
public:
    // Tries displays first..last in turn; throws when none starts within a few seconds.
    Xvfb(int first, int last, int width = 800, int height = 600);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":91" and the like.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace feltwise::testing
