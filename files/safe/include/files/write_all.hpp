// Writing a whole buffer to a file descriptor: the one loop every output uses, which goes on after
// a signal interrupts a write and after a write that took only part of the bytes.
#pragma once

#include <cstddef>

namespace engine {

// Writes all `size` bytes of `data` to `fd`. Returns 0, or the errno of the write that failed
// (EIO for one that took nothing).
int write_all(int fd, const void* data, std::size_t size) noexcept;

}  // namespace engine
