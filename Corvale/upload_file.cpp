/*
 * Keeps every temporary upload file in one mutex-guarded set of paths so that each file is
 * unlinked at most once, either by its UploadFile destructor or by remove_live_uploads. The
 * constructor creates the file and registers its path, write_all fills it and closes the
 * descriptor, and the destructor closes any descriptor still open. The destructor unlinks the file
 * only while its path is still in the set, so a file already swept by remove_live_uploads is left
 * alone.
 */
#include "Corvale/upload_file.hpp"

#include "platform/errors.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

namespace feltwise::pipeline {

namespace {

// Guards live_uploads(); every read or change of the set takes this lock.
std::mutex uploads_mutex;
std::set<std::string>& live_uploads() {
    static std::set<std::string> paths;
    return paths;
}

} // namespace

std::string upload_extension(const std::optional<std::string>& filename) {
    if (!filename || filename->empty()) {
        return ".png";
    }
    // Both separators count, so "C:\\shots\\a.png" gives the component "a.png".
    const std::size_t slash = filename->find_last_of("/\\");
    const std::string component =
        slash == std::string::npos ? *filename : filename->substr(slash + 1);
    const std::size_t dot = component.rfind('.');
    // ".bashrc" (dot first), "shot." (dot last) and "shot" (no dot) all give "", while "a.b.png"
    // gives ".png".
    if (dot == std::string::npos || dot == 0 || dot + 1 == component.size()) {
        return "";
    }
    return component.substr(dot);
}

UploadFile::UploadFile(const std::string& extension) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvale-upload-XXXXXX").string();
    pattern += extension;
    // mkstemps replaces the six X's in place and keeps the last extension.size() characters as the
    // suffix, so the template must end with the extension.
    fd_ = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));
    if (fd_ < 0) {
        throw RuntimeError("Could not create a temporary file for the upload.");
    }
    // path_ is set only after creation succeeded, so a failed constructor registers nothing.
    path_ = pattern;
    const std::lock_guard lock(uploads_mutex);
    live_uploads().insert(path_);
}

UploadFile::~UploadFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    const std::lock_guard lock(uploads_mutex);
    // erase returns 0 when remove_live_uploads already unlinked and dropped this path, so it is
    // not unlinked a second time.
    if (live_uploads().erase(path_) > 0) {
        ::unlink(path_.c_str());
    }
}

void UploadFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // A partial write only shortens `bytes`, and the loop writes the rest.
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write with bytes left counts as a failure, which keeps the loop from
        // spinning.
        if (n <= 0) {
            throw RuntimeError("Could not write the upload to a temporary file.");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    const int fd = fd_;
    // fd_ is cleared before close, so the destructor never closes this descriptor again, even when
    // close fails and this throws.
    fd_ = -1;
    if (::close(fd) != 0) {
        throw RuntimeError("Could not write the upload to a temporary file.");
    }
}

std::size_t live_upload_files() {
    const std::lock_guard lock(uploads_mutex);
    return live_uploads().size();
}

void remove_live_uploads() {
    const std::lock_guard lock(uploads_mutex);
    for (const auto& path : live_uploads()) {
        ::unlink(path.c_str());
    }
    live_uploads().clear();
}

} // namespace feltwise::pipeline
