// The atomic file's system calls on POSIX: the temporary file made with O_EXCL and mode 0600,
// renamed into place with the destination's permission bits (or 0666 less the umask), and what
// the signal handler calls to take the run's files back (async-signal-safe calls only).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "files/temp_file.hpp"
#include "temp_file_system.hpp"

namespace render::detail {
namespace {

// The umask, read without changing it (Linux 4.7+ shows it in /proc), else by setting it back.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

}  // namespace

namespace sys {

int create_new(const std::filesystem::path& file, bool& taken, std::string& reason) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        taken = errno == EEXIST;
        reason = std::strerror(errno);
    }
    return fd;
}

int close_descriptor(int fd) noexcept { return ::close(fd); }
unsigned long process_id() noexcept { return static_cast<unsigned long>(::getpid()); }
void remove_file(const char* file) noexcept { ::unlink(file); }
void remove_folder(const char* folder) noexcept { ::rmdir(folder); }
void remove_frame(const char* file) noexcept { ::unlink(file); }

void end_child(pid_t pid) noexcept {
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace sys

bool identify(const std::filesystem::path& file, file_id& id) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

std::string refuses_entries(const std::filesystem::path& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

void temp_file::commit() {
    static const mode_t umask_bits = current_umask();
    struct stat st {};
    const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~umask_bits);
    if ((fd_ >= 0 ? ::fchmod(fd_, mode) : ::chmod(temp_.c_str(), mode)) != 0)
        fail_write(destination_, std::strerror(errno));
    close_fd();
    refuse_input(target_, destination_);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail_write(destination_, std::strerror(errno));
    committed_ = true;
}

}  // namespace render::detail
