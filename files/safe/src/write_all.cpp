// The one write loop of the outputs (files/write_all.hpp).
#include "files/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace engine {

// Returns 0 or an errno value; after a failure, part of the data may already be written.
int write_all(int fd, const void* data, std::size_t size) noexcept {
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Zero bytes written leaves no errno to return, and retrying could loop forever.
        if (n == 0) return EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace engine
