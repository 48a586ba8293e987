// The C runtime's POSIX descriptor calls, and the two it lacks: fsync, and pwrite, a write at an
// offset that leaves the descriptor's own offset where it was (its writers write from one thread).
// The Windows build only.
#pragma once

#include_next <unistd.h>

#include <io.h>
#include <sys/types.h>

inline int fsync(int fd) { return ::_commit(fd); }

inline ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
    const long long here = ::_lseeki64(fd, 0, SEEK_CUR);
    if (here < 0 || ::_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    const int written = ::_write(fd, data, static_cast<unsigned>(n));
    if (::_lseeki64(fd, here, SEEK_SET) < 0) return -1;
    return written;
}
