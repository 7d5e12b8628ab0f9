#pragma once
// Replaces a file's content so that a crash at any moment leaves either the old or the new
// content, never a torn or empty file: the text goes to a temporary file beside the target
// (".<name>.<pid>.XXXXXX.tmp", made by mkstemps, so exclusively and under a name nobody can
// foresee), is flushed and fsynced, renamed over the target, and the folder is fsynced so that
// the rename itself is on disk. The folder is checked once opened: it must belong to the user
// (or root) and be writable by nobody else, since another user who can write it could replace
// the file. Temporary files that a dead process of ours left behind are removed by the next
// write.

#include <filesystem>
#include <string>
#include <string_view>

namespace feltwise::desktop {

// Writes `content` to `path` as described; the file gets mode 0600 when it is created. Throws
// RuntimeError naming the path and the system's reason when any step fails, or naming the
// folder and its fault when the folder is not private (the target is then untouched).
// `folder_name` names the folder in that message.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           const std::string& folder_name = "the folder");

} // namespace feltwise::desktop
