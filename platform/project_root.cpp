/*
 * Locates the data folder once per process. The executable's folder comes from /proc/self/exe, it
 * and its ancestors are searched for the marker file, and the installed share folder is the
 * fallback. Both results sit in function-local statics, so later changes to the file system or the
 * working directory are not seen.
 */
#include "project_root.hpp"

#include <system_error>

namespace feltwise {

std::filesystem::path executable_dir() {
    std::error_code ec;
    // /proc/self/exe exists on Linux; if it cannot be read, the current working directory is used
    // instead, and the result then depends on where the program was started.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path();
    }
    return exe.parent_path();
}

std::optional<std::filesystem::path> find_project_tree(const std::filesystem::path& start) {
    auto dir = start;
    // Levels 0 through 5 test `start` and up to five ancestors, six folders in all.
    for (int level = 0; level <= 5; ++level) {
        std::error_code ec;
        // A marker that is a folder, or one whose test fails with an error, counts as absent.
        if (std::filesystem::is_regular_file(dir / PROJECT_ROOT_MARKER, ec)) {
            return dir;
        }
        // At the file-system root the parent is the folder itself, so the loop stops instead of
        // testing the root again.
        if (!dir.has_parent_path() || dir.parent_path() == dir) {
            break;
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

const std::optional<std::filesystem::path>& project_tree() {
    static const std::optional<std::filesystem::path> tree = find_project_tree(executable_dir());
    return tree;
}

const std::filesystem::path& project_root() {
    // value_or builds its fallback before it is chosen, so executable_dir runs again even when a
    // tree is found. lexically_normal turns "/opt/x/bin/../share/feltwise" into
    // "/opt/x/share/feltwise" without touching the disk.
    static const std::filesystem::path root = project_tree().value_or(
        (executable_dir() / ".." / "share" / "feltwise").lexically_normal());
    return root;
}

} // namespace feltwise
