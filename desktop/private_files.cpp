/*
 * Finds the user's home and config folders, creates private folders, and checks folders and key
 * files on their opened descriptors. open_private_folder gives a descriptor that
 * read_file_in_folder reads through by file name, and check_private_file judges a key file that is
 * already open. Both checks pass the stat fields to folder_fault or file_fault, which return a
 * reason or an empty string.
 */
#include "desktop/private_files.hpp"

#include "platform/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

std::string octal(unsigned mode) {
    char text[16];
    // Only the permission and special bits are kept, padded to four digits: a st_mode of 040755
    // prints as "0755".
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

} // namespace

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    const uid_t user = ::geteuid();
    // sysconf may return -1 when it has no limit, and 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    // On ERANGE the buffer doubles while it is under 1 MiB, which from 16384 bytes is at most six
    // enlargements; if it is still too small, found stays null and the throw below follows.
    while ((error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        throw RuntimeError("Could not find your home folder: HOME is not set and the user "
                           "database has no home for user " +
                           std::to_string(user) + ". Set HOME or XDG_CONFIG_HOME.");
    }
    return found->pw_dir;
}

fs::path user_config_folder() {
    // Only a value starting with '/' is taken, so a relative or empty XDG_CONFIG_HOME is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return config;
    }
    return home_folder() / ".config";
}

void make_private_folders(const fs::path& dir) {
    if (dir.empty()) {
        return;
    }
    struct stat st {};
    // Any existing entry ends the walk, even one that is not a folder, and its mode is left as it
    // is.
    if (::stat(dir.c_str(), &st) == 0) {
        return;
    }
    // Parents are made first; the root's parent_path equals the root, which stops the recursion.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        make_private_folders(dir.parent_path());
    }
    // EEXIST is accepted in case the folder appeared between the stat and the mkdir.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw RuntimeError("Could not create the folder " + dir.string() + ": " +
                           std::strerror(errno));
    }
}

std::string folder_fault(unsigned mode, unsigned owner, unsigned user) {
    // Root may own a folder but not a key file; file_fault has no such exception.
    if (owner != user && owner != 0) {
        return "it belongs to user " + std::to_string(owner) + ", not to you (user " +
               std::to_string(user) + ")";
    }
    // Mask 022 tests the group and other write bits: mode 0775 fails naming its group, 0777 names
    // every user.
    if ((mode & 022) != 0) {
        return "its mode " + octal(mode) + " lets " +
               ((mode & 002) != 0 ? std::string("every user") : std::string("its group")) +
               " write to it";
    }
    return "";
}

std::string file_fault(unsigned mode, unsigned owner, unsigned user, bool regular) {
    if (!regular) {
        return "it is not a plain file";
    }
    if (owner != user) {
        return "it belongs to user " + std::to_string(owner) + ", not to you (user " +
               std::to_string(user) + ")";
    }
    // Any group or other bit fails: 0640 names its group, 0604 names every user.
    if ((mode & 077) != 0) {
        return "its mode " + octal(mode) + " opens it to " +
               ((mode & 007) != 0 ? std::string("every user") : std::string("its group"));
    }
    return "";
}

FileDescriptor open_private_folder(const fs::path& dir, const std::string& what) {
    // An empty path means the current folder.
    const fs::path name = dir.empty() ? fs::path(".") : dir;
    FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        // A missing folder is not an error: the caller gets an empty descriptor.
        if (errno == ENOENT) {
            return fd;
        }
        throw RuntimeError("Could not open " + what + " " + name.string() + ": " +
                           std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw RuntimeError("Could not check " + what + " " + name.string() + ": " +
                           std::strerror(errno));
    }
    const std::string fault = folder_fault(st.st_mode, st.st_uid, ::geteuid());
    if (!fault.empty()) {
        throw RuntimeError("Refusing " + what + " " + name.string() + ": " + fault +
                           ", so another user could replace its files. Use a folder of your own "
                           "that only you can write to (chmod go-w " +
                           name.string() + ").");
    }
    return fd;
}

std::optional<std::string> read_file_in_folder(const FileDescriptor& dir, const fs::path& path) {
    // Only the last component of path is opened, relative to the checked folder's descriptor, so a
    // swapped folder name changes nothing; the full path serves the messages.
    const FileDescriptor fd(::openat(dir.get(), path.filename().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw RuntimeError("Could not read " + path.string() + ": " + std::strerror(errno));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw RuntimeError("Could not read " + path.string() + ": " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

void check_private_file(int fd, const fs::path& path, const std::string& what) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw RuntimeError("Could not check " + what + " " + path.string() + ": " +
                           std::strerror(errno));
    }
    const std::string fault = file_fault(st.st_mode, st.st_uid, ::geteuid(), S_ISREG(st.st_mode));
    if (!fault.empty()) {
        throw RuntimeError("Refusing " + what + " " + path.string() + ": " + fault +
                           ". It must be your own file with mode 0600 (chmod 600 " + path.string() +
                           "), or remove it and enter your keys again.");
    }
}

} // namespace feltwise::desktop
