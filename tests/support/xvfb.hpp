#pragma once
// A private X server (Xvfb) for tests that need real windows: started on the first free
// display of a range, stopped (by its own pid) when the object goes.

#include <string>
#include <sys/types.h>
#include <vector>

namespace feltwise::testing {

class Xvfb {
  public:
    // Tries displays first..last in turn; throws when none starts within a few seconds.
    // `extra` goes on the server's command line (say {"-extension", "MIT-SHM"}).
    Xvfb(int first, int last, int width = 800, int height = 600,
         const std::vector<std::string>& extra = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":91" and the like.
    const std::string& display() const { return display_; }
    // The server's process (for measuring its CPU time).
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace feltwise::testing
