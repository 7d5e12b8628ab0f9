#pragma once
// The folders and files the desktop keeps to its user: the home and config folders, and the
// checks made on what was opened there. A folder is private enough when it belongs to the user
// (or to root) and neither its group nor others may write to it, since whoever can write a
// folder can replace the files in it; a key file must belong to the user and be closed to
// everybody else (mode 0600 or stricter), as OpenSSH asks of private keys. The checks look at
// the opened descriptor (fstat), so that a name swapped after the check changes nothing.

#include <filesystem>
#include <optional>
#include <string>

namespace feltwise::desktop {

// An open file descriptor, closed when it goes.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

// $HOME when it is set and not empty, else the home folder of the effective user in the
// password database. Throws RuntimeError when neither names one (never a shared folder).
std::filesystem::path home_folder();

// The user's config folder: $XDG_CONFIG_HOME when it is an absolute path, else
// home_folder()/.config.
std::filesystem::path user_config_folder();

// Creates `dir` and its missing parents with mode 0700 (existing ones are left as they are).
// Throws RuntimeError naming the folder that could not be made.
void make_private_folders(const std::filesystem::path& dir);

// Opens the folder `dir` and checks the opened folder: owned by the user or root, writable by
// neither group nor others. `what` names it in the message ("the settings folder"). Throws
// RuntimeError when it cannot be opened or fails the check; a folder that does not exist gives
// an empty descriptor.
FileDescriptor open_private_folder(const std::filesystem::path& dir, const std::string& what);

// The whole content of the file `path` names in the opened folder `dir` (its file name, looked
// up in that folder); none when it does not exist. Throws RuntimeError "Could not read PATH:
// reason".
std::optional<std::string> read_file_in_folder(const FileDescriptor& dir,
                                               const std::filesystem::path& path);

// Checks an opened key file: a regular file of the user that group and others can neither read
// nor write. Throws RuntimeError naming `path` and how to mend it.
void check_private_file(int fd, const std::filesystem::path& path, const std::string& what);

// Why the status `mode`/`owner` fails the folder rule, or "" when it passes.
std::string folder_fault(unsigned mode, unsigned owner, unsigned user);
// Why the status fails the key-file rule, or "" when it passes.
std::string file_fault(unsigned mode, unsigned owner, unsigned user, bool regular);

} // namespace feltwise::desktop
