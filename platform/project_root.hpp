#pragma once
// Where the data files of Feltwise (templates, settings, samples) are found.
//
// A project tree is marked by the file PROJECT_ROOT_MARKER in its top folder, which exists for
// nothing else (a CMake build folder inside the tree mirrors its source folders but never holds
// the marker). Starting at the running executable's folder and going up at most five levels,
// the first folder that holds the marker is the project root (a run from the build tree).
// Otherwise the program is installed, and the share folder beside the executable
// ("../share/feltwise") is used.

#include <filesystem>
#include <optional>

namespace feltwise {

inline constexpr const char* PROJECT_ROOT_MARKER = ".feltwise-root";

// The folder holding the running executable.
std::filesystem::path executable_dir();

// The first of `start` and its next five ancestors that holds PROJECT_ROOT_MARKER as a file, or
// none.
std::optional<std::filesystem::path> find_project_tree(const std::filesystem::path& start);

// The project tree the running program was built in (find_project_tree from executable_dir()),
// or none for an installed program; computed once per process.
const std::optional<std::filesystem::path>& project_tree();

// The project tree, else the installed share folder; computed once per process.
const std::filesystem::path& project_root();

} // namespace feltwise
