// Temporary files for the writers: made with O_EXCL under a name no one else uses, in the same
// folder as the destination so the final rename is atomic; and the register of what the run has
// made, in fixed slots of C strings that a signal handler can walk without allocating.
#include "files/temp_file.hpp"

#include "files/atomic_file.hpp"
#include "files/quote.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace render::detail {
namespace {

// Temporary files and created folders (a folder's entry ends in '/'); a run holds a few at once.
std::array<std::atomic<char*>, 64> paths{};
std::array<std::atomic<pid_t>, 8> children{};

}  // namespace

struct created_frames::state {
    std::string prefix, suffix;
    int width = 0;
    std::atomic<std::int64_t> low{-1}, high{-1};  // numbers written, lowest and highest
};

namespace {

std::atomic<created_frames::state*> frames_in_progress{nullptr};

// Writes the file name of frame `n` into `out` (PATH_MAX bytes) without allocating.
bool frame_name(const created_frames::state& s, std::int64_t n, char* out, std::size_t room) {
    char digits[24];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && d < 23);
    const std::size_t need = s.prefix.size() + static_cast<std::size_t>(std::max(d, s.width)) + s.suffix.size() + 1;
    if (need > room) return false;
    char* at = out;
    std::memcpy(at, s.prefix.data(), s.prefix.size());
    at += s.prefix.size();
    for (int i = d; i < s.width; ++i) *at++ = '0';
    while (d > 0) *at++ = digits[--d];
    std::memcpy(at, s.suffix.data(), s.suffix.size());
    at[s.suffix.size()] = '\0';
    return true;
}

void remove_frames(const created_frames::state& s) noexcept {
    const std::int64_t low = s.low.load(), high = s.high.load();
    if (low < 0) return;
    char name[4096];
    for (std::int64_t n = low; n <= high; ++n)
        if (frame_name(s, n, name, sizeof name)) ::unlink(name);
}

std::mutex inputs_mutex;
std::vector<file_id> run_inputs;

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

// Where a write to `destination` lands: through a symbolic link to its target, as other tools write.
std::filesystem::path landing_place(const std::filesystem::path& destination) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(destination, ec))) return destination;
    const std::filesystem::path target = std::filesystem::weakly_canonical(destination, ec);
    return ec ? destination : target;
}

}  // namespace

int register_path(const std::filesystem::path& p) {
    char* copy = ::strdup(p.c_str());
    if (!copy) return -1;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        char* none = nullptr;
        if (paths[i].compare_exchange_strong(none, copy)) return static_cast<int>(i);
    }
    std::free(copy);
    return -1;
}

void forget_path(int slot) noexcept {
    if (slot < 0 || slot >= static_cast<int>(paths.size())) return;
    std::free(paths[static_cast<std::size_t>(slot)].exchange(nullptr));
}

void register_child(pid_t pid) noexcept {
    for (auto& c : children) {
        pid_t none = 0;
        if (c.compare_exchange_strong(none, pid)) return;
    }
}

void forget_child(pid_t pid) noexcept {
    for (auto& c : children) {
        pid_t p = pid;
        if (c.compare_exchange_strong(p, 0)) return;
    }
}

bool identify(const std::filesystem::path& file, file_id& id) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

std::string refuses_entries(const std::filesystem::path& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

void set_run_inputs(std::vector<file_id> inputs) {
    const std::lock_guard lock(inputs_mutex);
    run_inputs = std::move(inputs);
}

void refuse_input(const std::filesystem::path& file, const std::filesystem::path& shown) {
    file_id here;
    if (!identify(file, here)) return;  // nothing there yet: no input either
    const std::lock_guard lock(inputs_mutex);
    for (const file_id& id : run_inputs)
        if (id.device == here.device && id.inode == here.inode)
            throw std::runtime_error(
                "cannot write " + engine::path_in_quotes(shown) +
                ": it is one of this run's input files (the build, a scene, a sprite or the lights file)");
}

// Called from the signal handler: only async-signal-safe calls from here on.
void take_back_everything() noexcept {
    for (auto& c : children) {
        const pid_t pid = c.exchange(0);
        if (pid <= 0) continue;
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    if (const created_frames::state* f = frames_in_progress.load()) remove_frames(*f);
    // Files first, then folders, the deepest (registered last) first.
    for (auto& p : paths) {
        const char* s = p.load();
        if (s && s[0] && s[std::strlen(s) - 1] != '/') ::unlink(s);
    }
    for (std::size_t i = paths.size(); i-- > 0;) {
        const char* s = paths[i].load();
        if (s && s[0] && s[std::strlen(s) - 1] == '/') ::rmdir(s);
    }
}

created_frames::created_frames(std::string prefix, std::string suffix, int width) : state_(new state) {
    state_->prefix = std::move(prefix);
    state_->suffix = std::move(suffix);
    state_->width = width;
    frames_in_progress.store(state_);
}

created_frames::~created_frames() {
    frames_in_progress.store(nullptr);
    if (!kept_) remove_frames(*state_);
    for (auto it = folder_slots_.rbegin(); it != folder_slots_.rend(); ++it) {
        if (!kept_ && *it >= 0)
            if (const char* folder = paths[static_cast<std::size_t>(*it)].load()) ::rmdir(folder);
        forget_path(*it);
    }
    delete state_;
}

void created_frames::made_folder(const std::filesystem::path& folder) {
    folder_slots_.push_back(register_path(folder.string() + "/"));
}

void created_frames::written(std::int64_t number) noexcept {
    std::int64_t low = state_->low.load();
    while ((low < 0 || number < low) && !state_->low.compare_exchange_weak(low, number)) {}
    std::int64_t high = state_->high.load();
    while (number > high && !state_->high.compare_exchange_weak(high, number)) {}
}

void created_frames::keep() noexcept { kept_ = true; }

temp_file::temp_file(std::filesystem::path destination)
    : destination_(std::move(destination)), target_(landing_place(destination_)) {
    static std::atomic<unsigned> counter{0};
    // Keep the temporary name within NAME_MAX however long the destination's name is.
    const std::string base = target_.filename().string().substr(0, 120);
    const std::filesystem::path folder = target_.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        temp_ = folder / name;
        // Registered before it exists, so a signal at any moment after the open takes it back.
        slot_ = register_path(temp_);
        // Private until commit gives it its mode: an output replacing a 0600 file stays private.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) return;
        const int err = errno;
        forget_path(slot_);
        slot_ = -1;
        errno = err;
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot create " + engine::path_in_quotes(destination_) + ": " + std::strerror(errno));
}

temp_file::~temp_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
    forget_path(slot_);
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
        throw std::runtime_error("cannot write " + engine::path_in_quotes(destination_) + ": " + std::strerror(errno));
}

void temp_file::commit() {
    const auto fail = [&](int err) {
        throw std::runtime_error("cannot write " + engine::path_in_quotes(destination_) + ": " + std::strerror(err));
    };
    static const mode_t umask_bits = current_umask();
    struct stat st {};
    const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~umask_bits);
    if ((fd_ >= 0 ? ::fchmod(fd_, mode) : ::chmod(temp_.c_str(), mode)) != 0) fail(errno);
    close_fd();
    refuse_input(target_, destination_);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    committed_ = true;
}

}  // namespace render::detail

namespace render {

atomic_file::atomic_file(const std::filesystem::path& file) : file_(std::make_unique<detail::temp_file>(file)) {}
atomic_file::~atomic_file() = default;
int atomic_file::fd() const noexcept { return file_->fd(); }
void atomic_file::commit() { file_->commit(); }

}  // namespace render
