#pragma once
// Runs a program of the project as a child process for tests that are about the process:
// exit codes, standard output and error, standard input.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::testing {

struct ProcessResult {
    int exit_code = -1; // -1 when killed by a signal or timed out
    std::string out;
    std::string err;
    bool timed_out = false;
};

// Starts `program` with `args`, writes `input` to its standard input and closes it (no input:
// standard input is closed at once), and collects both outputs until it exits or `timeout`
// passes (then it is killed). `env` entries "NAME=value" are added to the environment.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& input = std::nullopt,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60),
                          const std::vector<std::string>& env = {});

// Path of a program built by the project (in the build tree's bin folder).
std::string program_path(const std::string& name);

// A fresh temporary folder, removed when the object goes out of scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `content` to a file in the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

} // namespace feltwise::testing
