#include "desktop/atomic_file.hpp"

#include "platform/errors.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw RuntimeError("Could not " + what + " " + path.string() + ": " + std::strerror(error));
}

// Removes ".<name>.<pid>.tmp" files whose process no longer runs (or is this one: a failed
// earlier write of ours).
void remove_stale_temporaries(const fs::path& dir, const std::string& name) {
    const std::string prefix = "." + name + ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() <= prefix.size() + 4 || file.compare(0, prefix.size(), prefix) != 0 ||
            file.compare(file.size() - 4, 4, ".tmp") != 0) {
            continue;
        }
        const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - 4);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 9) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        const bool alive = pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM);
        if (!alive) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

void write_all(int fd, std::string_view content, const fs::path& path) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write", path, errno);
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace

void write_file_atomically(const fs::path& path, std::string_view content) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    remove_stale_temporaries(dir, name);

    // Keep the mode of an existing file; a new one is private to the user.
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    const fs::path temp = dir / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        fail("write", path, errno);
    }
    try {
        write_all(fd, content, path);
        if (::fsync(fd) != 0) {
            fail("write", path, errno);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail("write", path, error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail("replace", path, error);
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace feltwise::desktop
