// The user's folders on Windows and the reading of a file in an opened folder. The folder is
// held open without delete sharing while it is read, so that it cannot be renamed or replaced
// meanwhile. Access is left to the folder's ACL, which for the user's profile (%APPDATA%)
// admits the user alone; no owner or mode check is made, since Windows has no mode bits.
// Compiled only on Windows and free of Qt.
#include "desktop/private_files.hpp"

#include "desktop/win32_text.hpp"
#include "platform/errors.hpp"

#include <windows.h>

#include <io.h>

#include <cstdlib>
#include <string>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

fs::path environment_folder(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    if (value == nullptr || *value == L'\0') {
        return {};
    }
    const fs::path folder(value);
    return folder.is_absolute() ? folder : fs::path();
}

} // namespace

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::_close(fd_);
    }
    fd_ = fd;
}

fs::path home_folder() {
    const fs::path home = environment_folder(L"USERPROFILE");
    if (home.empty()) {
        throw RuntimeError("Could not find your home folder: USERPROFILE is not set.");
    }
    return home;
}

fs::path user_config_folder() {
    const fs::path roaming = environment_folder(L"APPDATA");
    return roaming.empty() ? home_folder() / "AppData" / "Roaming" : roaming;
}

void make_private_folders(const fs::path& dir) {
    if (dir.empty()) {
        return;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        throw RuntimeError("Could not create the folder " + dir.string() + ": " + ec.message());
    }
}

FileDescriptor open_private_folder(const fs::path& dir, const std::string& what) {
    const fs::path name = dir.empty() ? fs::path(".") : dir;
    HANDLE handle =
        CreateFileW(name.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (is_missing(error)) {
            return FileDescriptor();
        }
        throw RuntimeError("Could not open " + what + " " + name.string() + ": " +
                           win32_error_text(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        throw RuntimeError("Could not open " + what + " " + name.string() + ": not a folder");
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
        CloseHandle(handle);
        throw RuntimeError("Could not open " + what + " " + name.string());
    }
    return FileDescriptor(fd);
}

std::optional<std::string> read_file_in_folder(const FileDescriptor& /*dir*/,
                                               const fs::path& path) {
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (is_missing(error)) {
            return std::nullopt;
        }
        throw RuntimeError("Could not read " + path.string() + ": " + win32_error_text(error));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) == 0) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            throw RuntimeError("Could not read " + path.string() + ": " + win32_error_text(error));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
}

} // namespace feltwise::desktop
