#pragma once
// Shared pieces of the fuzz targets: the input as text, and a scratch file for parsers that
// read from a path. Each target defines LLVMFuzzerTestOneInput; the same source is linked
// either with libFuzzer (`make fuzz`) or with replay_main.cpp, which feeds it the committed
// corpus in the ordinary test run. A target fails only by crashing, leaking or tripping a
// sanitizer: our own failures (feltwise::Error) are the expected answer to bad input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace feltwise::fuzz {

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// One scratch file per process, rewritten for every input, in a private folder of its own
// (readers that refuse folders other users can write then read it like any user file); both
// go when the process ends.
inline const std::string& scratch_path(const char* extension) {
    static std::string folder;
    static const std::string path = [extension] {
        const char* dir = std::getenv("TMPDIR");
        folder =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/feltwise-fuzz-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return folder + "/scratch" + extension;
    }();
    static const int cleanup = std::atexit([] {
        std::remove(path.c_str());
        ::rmdir(folder.c_str());
    });
    (void)cleanup;
    return path;
}

inline const std::string& write_scratch(const std::string& bytes, const char* extension) {
    const std::string& path = scratch_path(extension);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

} // namespace feltwise::fuzz
