#include "desktop/atomic_file.hpp"

#include "desktop/private_files.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"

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

// The process id in a temporary name of ours: ".<name>.<pid>.tmp" (older writers) or
// ".<name>.<pid>.<six characters>.tmp"; 0 for any other name.
pid_t temporary_owner(const std::string& file, const std::string& name) {
    const std::string prefix = "." + name + ".";
    if (file.size() <= prefix.size() + 4 || file.compare(0, prefix.size(), prefix) != 0 ||
        file.compare(file.size() - 4, 4, ".tmp") != 0) {
        return 0;
    }
    std::string middle = file.substr(prefix.size(), file.size() - prefix.size() - 4);
    if (const auto dot = middle.find('.'); dot != std::string::npos) {
        if (middle.size() - dot - 1 != 6) {
            return 0;
        }
        middle.resize(dot);
    }
    const auto pid = parse_plain_int(middle);
    return pid && *pid > 0 && middle.size() <= 9 ? static_cast<pid_t>(*pid) : 0;
}

// Removes temporary files of ours whose process no longer runs (or is this one: a failed
// earlier write of ours).
void remove_stale_temporaries(const fs::path& dir, int dir_fd, const std::string& name) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        const pid_t pid = temporary_owner(file, name);
        if (pid <= 0) {
            continue;
        }
        const bool alive = pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM);
        if (!alive) {
            ::unlinkat(dir_fd, file.c_str(), 0);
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

void write_file_atomically(const fs::path& path, std::string_view content,
                           const std::string& folder_name) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    const FileDescriptor dir_fd = open_private_folder(dir, folder_name);
    if (!dir_fd) {
        fail("write", path, ENOENT);
    }
    remove_stale_temporaries(dir, dir_fd.get(), name);

    // Keep the mode of an existing file; a new one is private to the user.
    mode_t mode = 0600;
    struct stat st {};
    if (::fstatat(dir_fd.get(), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 0777;
    }
    // mkstemps: a name nobody can foresee, created exclusively (O_EXCL), so that nothing
    // planted under it, a symbolic link included, is ever opened.
    std::string temp =
        (dir / ("." + name + "." + std::to_string(::getpid()) + ".XXXXXX.tmp")).string();
    const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        fail("write", path, errno);
    }
    const std::string temp_name = fs::path(temp).filename().string();
    try {
        if (mode != 0600 && ::fchmod(fd, mode) != 0) {
            fail("write", path, errno);
        }
        write_all(fd, content, path);
        if (::fsync(fd) != 0) {
            fail("write", path, errno);
        }
    } catch (...) {
        ::close(fd);
        ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
        fail("write", path, error);
    }
    if (::renameat(dir_fd.get(), temp_name.c_str(), dir_fd.get(), name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
        fail("replace", path, error);
    }
    ::fsync(dir_fd.get());
}

} // namespace feltwise::desktop
