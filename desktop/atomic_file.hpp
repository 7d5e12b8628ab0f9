#pragma once
// Replaces a file's content so that a crash at any moment leaves either the old or the new
// content, never a torn or empty file: the text goes to a temporary file beside the target
// (".<name>.<pid>.tmp"), is flushed and fsynced, renamed over the target, and the folder is
// fsynced so that the rename itself is on disk. Temporary files that a dead process of ours
// left behind are removed by the next write.

#include <filesystem>
#include <string_view>

namespace feltwise::desktop {

// Writes `content` to `path` as described; the file gets mode 0600 when it is created. Throws
// RuntimeError naming the path and the system's reason when any step fails (the target is then
// untouched).
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

} // namespace feltwise::desktop
