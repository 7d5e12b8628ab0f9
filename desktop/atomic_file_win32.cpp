// The atomic replacement of a file on Windows: a temporary file beside the target
// (".<name>.<pid>.tmp"), flushed to disk, then moved over the target with write-through, so
// that a crash leaves the old or the new content. The file's access is that of its folder (the
// user's profile), as Windows gives it; there are no mode bits to check, so the folder's name
// for messages is not needed. Compiled only on Windows and free of Qt.
#include "desktop/atomic_file.hpp"

#include "desktop/win32_text.hpp"
#include "platform/errors.hpp"

#include <windows.h>

#include <string>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, DWORD error) {
    throw RuntimeError("Could not " + what + " " + path.string() + ": " + win32_error_text(error));
}

bool process_runs(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

// Removes ".<name>.<pid>.tmp" files whose process no longer runs (or is this one).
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
        const auto pid = static_cast<DWORD>(std::stoul(digits));
        if (pid == GetCurrentProcessId() || !process_runs(pid)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

} // namespace

void write_file_atomically(const fs::path& path, std::string_view content,
                           const std::string& /*folder_name*/) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    remove_stale_temporaries(dir, name);

    const fs::path temp = dir / ("." + name + "." + std::to_string(GetCurrentProcessId()) + ".tmp");
    HANDLE file = CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("write", path, GetLastError());
    }
    DWORD error = ERROR_SUCCESS;
    while (!content.empty() && error == ERROR_SUCCESS) {
        const DWORD chunk =
            content.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (WriteFile(file, content.data(), chunk, &written, nullptr) == 0) {
            error = GetLastError();
        } else {
            content.remove_prefix(written);
        }
    }
    if (error == ERROR_SUCCESS && FlushFileBuffers(file) == 0) {
        error = GetLastError();
    }
    CloseHandle(file);
    if (error == ERROR_SUCCESS &&
        MoveFileExW(temp.wstring().c_str(), path.wstring().c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        const DWORD move_error = GetLastError();
        DeleteFileW(temp.wstring().c_str());
        fail("replace", path, move_error);
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temp.wstring().c_str());
        fail("write", path, error);
    }
}

} // namespace feltwise::desktop
