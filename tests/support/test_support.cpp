/*
 * Runs child programs with pipes on all three standard streams, and manages temporary folders for
 * tests. run_process forks and wires the pipes into the child. The parent then polls until both
 * outputs reach end of file or the deadline passes, feeding input as the pipe accepts it, and
 * reaps the child with waitpid before returning.
 */
#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef FELTWISE_BIN_DIR
#define FELTWISE_BIN_DIR ""
#endif

namespace feltwise::testing {

std::string program_path(const std::string& name) {
    const char* dir = std::getenv("FELTWISE_BIN_DIR");
    // An empty or unset FELTWISE_BIN_DIR variable falls back to the build-time define, which is
    // itself empty by default.
    return std::string(dir && *dir ? dir : FELTWISE_BIN_DIR) + "/" + name;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& input,
                          std::chrono::milliseconds timeout, const std::vector<std::string>& env) {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // Closing every pipe end in the child leaves only descriptors 0, 1 and 2; otherwise the
        // child would hold write ends open and the parent would never see end of file.
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        for (const auto& entry : env) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when exec fails, which then shows up as exit code 127.
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    std::string pending = input.value_or("");
    int in_fd = in_pipe[1];
    // An empty input string is treated like no input: standard input closes at once.
    if (pending.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // Ignoring SIGPIPE for the whole test process makes a write to a child that stopped reading
    // fail with an error, which closes in_fd, instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    while (out_fd >= 0 || err_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) {
            fds[n++] = {out_fd, POLLIN, 0};
        }
        if (err_fd >= 0) {
            fds[n++] = {err_fd, POLLIN, 0};
        }
        if (in_fd >= 0) {
            fds[n++] = {in_fd, POLLOUT, 0};
        }
        // The poll waits at most the time left to the deadline, so a silent child still times out.
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in_fd) {
                const ssize_t w = write(in_fd, pending.data(), pending.size());
                if (w > 0) {
                    pending.erase(0, static_cast<size_t>(w));
                }
                // Input goes in pieces as the pipe takes it; a failed write drops whatever input
                // remains.
                if (w < 0 || pending.empty()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[4096];
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<size_t>(r));
            } else {
                // End of file or a read error closes that stream and clears its descriptor, which
                // removes it from the next poll.
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that exits on its own just after the deadline still reports -1, because timed_out
    // decides.
    result.exit_code = WIFEXITED(status) && !result.timed_out ? WEXITSTATUS(status) : -1;
    return result;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "feltwise-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with permissions for the owner
    // only.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const auto file = std::filesystem::path(path_) / name;
    // Binary mode writes the bytes unchanged; an existing file of that name is replaced.
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
}

} // namespace feltwise::testing
