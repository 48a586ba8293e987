// Standard output that never loses lines silently: every write, the final flush and the close
// are checked, and the first failure becomes one message with the system's reason and exit 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "commands.hpp"

namespace app {
namespace {

bool failure_reported = false;  // a stdout_error was thrown: its message is on its way already

std::string failure(int err) { return std::string("cannot write standard output: ") + std::strerror(err); }

}  // namespace

void write_stdout(std::string_view bytes) {
    if (bytes.empty()) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return;
    failure_reported = true;
    throw stdout_error(failure(errno ? errno : EIO));
}

// Flushes std::cout and stdout (std::cout writes through stdout's buffer, so its errors show
// there too); the system's reason for a failure, or 0.
int flush_both() {
    // A write that failed earlier (std::endl flushes at once) left its reason in errno.
    if (std::cout.bad() || std::ferror(stdout)) return errno ? errno : EIO;
    errno = 0;
    std::cout.flush();
    if (std::cout.bad() || std::ferror(stdout)) return errno ? errno : EIO;
    if (std::fflush(stdout) != 0) return errno ? errno : EIO;
    return std::ferror(stdout) ? EIO : 0;
}

void flush_stdout() {
    const int err = flush_both();
    if (err == 0) return;
    failure_reported = true;
    throw stdout_error(failure(err));
}

bool close_stdout() noexcept {
    int err = flush_both();
    errno = 0;
    if (std::fclose(stdout) != 0 && err == 0) err = errno ? errno : EIO;
    if (err == 0 || failure_reported) return err == 0;
    std::fprintf(stderr, "lightshow: %s\n", failure(err).c_str());
    return false;
}

}  // namespace app
