#pragma once
// Where the data files of Feltwise (templates, settings, samples) are found.
//
// Starting at the running executable's folder and going up at most five levels, the first
// folder that holds "Corvale/" and is not a CMake build folder is the project root (a run from
// the build tree). Otherwise the
// installed share folder beside the executable ("../share/feltwise") is used.

#include <filesystem>

namespace feltwise {

// The folder holding the running executable.
std::filesystem::path executable_dir();

// The project root as described above; computed once per process.
const std::filesystem::path& project_root();

} // namespace feltwise
