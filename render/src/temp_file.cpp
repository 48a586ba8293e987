// Temporary files for the writers: made with O_EXCL under a name no one else uses, in the same
// folder as the destination so the final rename is atomic.
#include "temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace render::detail {

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

temp_file::temp_file(std::filesystem::path destination) : destination_(std::move(destination)) {
    static std::atomic<unsigned> counter{0};
    // Keep the temporary name within NAME_MAX however long the destination's name is.
    const std::string base = destination_.filename().string().substr(0, 120);
    const std::filesystem::path folder = destination_.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        temp_ = folder / name;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot create " + quoted(destination_) + ": " + std::strerror(errno));
}

temp_file::~temp_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
}

int temp_file::release_fd() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void temp_file::close_fd() {
    if (fd_ < 0) return;
    const int fd = release_fd();
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + quoted(destination_) + ": " + std::strerror(errno));
}

void temp_file::commit() {
    close_fd();
    if (::rename(temp_.c_str(), destination_.c_str()) != 0)
        throw std::runtime_error("cannot write " + quoted(destination_) + ": " + std::strerror(errno));
    committed_ = true;
}

}  // namespace render::detail
