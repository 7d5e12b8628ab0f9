#include "project_root.hpp"

#include <system_error>

namespace feltwise {

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path();
    }
    return exe.parent_path();
}

namespace {

std::filesystem::path find_root() {
    const auto start = executable_dir();
    auto dir = start;
    for (int level = 0; level <= 5; ++level) {
        // A CMake build folder mirrors the source folders (build/release/Corvale), so a folder
        // with a CMakeCache.txt is never the root.
        std::error_code ec;
        if (std::filesystem::is_directory(dir / "Corvale", ec) &&
            !std::filesystem::exists(dir / "CMakeCache.txt", ec)) {
            return dir;
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir) {
            break;
        }
        dir = dir.parent_path();
    }
    return (start / ".." / "share" / "feltwise").lexically_normal();
}

} // namespace

const std::filesystem::path& project_root() {
    static const std::filesystem::path root = find_root();
    return root;
}

} // namespace feltwise
