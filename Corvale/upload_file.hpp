#pragma once
// The temporary files that hold the HTTP service's uploads for the length of one request.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace feltwise::pipeline {

// The extension a temporary file takes from an uploaded file name: from the last "." of the
// name's last path component to its end, when that "." is neither the component's first nor its
// last character; otherwise none (""). No file name at all gives ".png".
std::string upload_extension(const std::optional<std::string>& filename);

// An uploaded screenshot on disk for the length of one request: a random name in the system
// temporary folder, created exclusively with mode 0600 (mkstemps), removed by the destructor.
class UploadFile {
  public:
    explicit UploadFile(const std::string& extension);
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // Writes the bytes and closes the file.
    void write_all(std::string_view bytes);

    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// Number of temporary upload files that exist now (for tests and the stop path).
std::size_t live_upload_files();

// Removes every upload file that exists now (when a stop cuts requests off).
void remove_live_uploads();

} // namespace feltwise::pipeline
