// A file written under a temporary name in its destination folder and renamed into place only
// once complete, so a failed or interrupted write never leaves a partial file under the real name.
#pragma once

#include <filesystem>
#include <string>

namespace render::detail {

class temp_file {
public:
    // Creates a fresh, empty temporary file next to `destination` (mode 0666 less the umask).
    // Throws std::runtime_error naming the destination when the folder cannot take it.
    explicit temp_file(std::filesystem::path destination);
    ~temp_file();                                                   // removes it unless committed
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    int fd() const noexcept { return fd_; }                         // open for writing, or -1
    int release_fd() noexcept;                                      // caller closes it from now on
    void close_fd();                                                // throws when the close fails
    const std::filesystem::path& path() const noexcept { return temp_; }
    const std::filesystem::path& destination() const noexcept { return destination_; }
    void commit();                                                  // closes and renames into place

private:
    std::filesystem::path destination_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// `"path"` for messages: the path quoted as the user wrote it.
std::string quoted(const std::filesystem::path& p);

}  // namespace render::detail
