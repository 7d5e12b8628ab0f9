/*
 * Starts an Xvfb server on the first free display of a range and stops it when the object is
 * destroyed. A candidate display is skipped if its lock file exists; otherwise a forked child runs
 * Xvfb while the parent waits for its socket. A child that exits shows the display was taken, and
 * the next number is tried.
 */
#include "xvfb.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace feltwise::testing {

Xvfb::Xvfb(int first, int last, int width, int height, const std::vector<std::string>& extra) {
    // The depth is fixed at 24, so 1280 by 800 gives the screen "1280x800x24".
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int number = first; number <= last; ++number) {
        // Built in two steps: GCC 12 warns falsely (-Wrestrict) on ":" + std::to_string(...).
        std::string display = ":";
        display += std::to_string(number);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            continue;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // -nolisten tcp limits the server to its local socket, and the extra arguments come
            // after the fixed ones.
            std::vector<std::string> args = {"Xvfb",      display, "-screen",    "0",        screen,
                                             "-nolisten", "tcp",   "+extension", "Composite"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        // Waits up to 10 seconds, in 20 ms steps, for the socket to appear.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                break; // the display was taken meanwhile; try the next one
            }
            if (std::filesystem::exists(socket)) {
                // The socket may be another server's that won the display; ours then exits.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    break;
                }
                pid_ = pid;
                display_ = display;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A server still running at the deadline is terminated and reaped before the next display
        // is tried.
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    throw std::runtime_error("no Xvfb display free from :" + std::to_string(first) +
                             " to :" + std::to_string(last));
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        // SIGTERM followed by a blocking waitpid, so the server has exited before the destructor
        // returns.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace feltwise::testing
