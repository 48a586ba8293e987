// The atomic file and the run's register of what it has made, the same on every system: the
// temporary file's name beside its destination, the fixed slots of plain strings that a signal
// handler (or Windows' console control thread) walks without allocating, the numbered frames
// written so far, the guard on the run's inputs, and the messages. What each system does to
// make, close, rename and remove is in temp_file_system.hpp.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "files/atomic_file.hpp"
#include "files/quote.hpp"
#include "files/temp_file.hpp"
#include "temp_file_system.hpp"

namespace render::detail {
namespace {

// Temporary files and created folders (a folder's entry ends in a separator); a run holds a few
// at once.
std::array<std::atomic<native_char*>, 64> paths{};
std::array<std::atomic<pid_t>, 8> children{};

bool is_folder_entry(const native_char* s) noexcept {
    const native_char last = s[std::char_traits<native_char>::length(s) - 1];
    return last == native_char('/') || last == std::filesystem::path::preferred_separator;
}

}  // namespace

struct created_frames::state {
    std::string prefix, suffix;
    int width = 0;
    std::atomic<std::int64_t> low{-1}, high{-1};  // numbers written, lowest and highest
};

namespace {

std::atomic<created_frames::state*> frames_in_progress{nullptr};

// Writes the file name of frame `n` into `out` (`room` bytes) without allocating.
bool frame_name(const created_frames::state& s, std::int64_t n, char* out, std::size_t room) noexcept {
    char digits[24];
    const int d = static_cast<int>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    const std::size_t need = s.prefix.size() + static_cast<std::size_t>(std::max(d, s.width)) + s.suffix.size() + 1;
    if (need > room) return false;
    char* at = out;
    std::memcpy(at, s.prefix.data(), s.prefix.size());
    at += s.prefix.size();
    for (int i = d; i < s.width; ++i) *at++ = '0';
    std::memcpy(at, digits, static_cast<std::size_t>(d));
    at += d;
    std::memcpy(at, s.suffix.data(), s.suffix.size());
    at[s.suffix.size()] = '\0';
    return true;
}

void remove_frames(const created_frames::state& s) noexcept {
    const std::int64_t low = s.low.load(), high = s.high.load();
    if (low < 0) return;
    char name[4096];
    for (std::int64_t n = low; n <= high; ++n)
        if (frame_name(s, n, name, sizeof name)) sys::remove_frame(name);
}

std::mutex inputs_mutex;
std::vector<file_id> run_inputs;

// Where a write to `destination` lands: through a symbolic link to its target, as other tools write.
std::filesystem::path landing_place(const std::filesystem::path& destination) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(destination, ec))) return destination;
    const std::filesystem::path target = std::filesystem::weakly_canonical(destination, ec);
    return ec ? destination : target;
}

// `.name.tmp-<process>-<n>` beside `target`, the name cut so it stays within NAME_MAX however
// long the destination's is.
std::filesystem::path temp_name(const std::filesystem::path& target, unsigned n) {
    const std::filesystem::path::string_type base = target.filename().native().substr(0, 120);
    const std::string tail = ".tmp-" + std::to_string(sys::process_id()) + "-" + std::to_string(n);
    return target.parent_path() / (std::filesystem::path(".").native() + base + std::filesystem::path(tail).native());
}

}  // namespace

void fail_write(const std::filesystem::path& shown, const std::string& reason) {
    throw std::runtime_error("cannot write " + engine::path_in_quotes(shown) + ": " + reason);
}

int register_path(const std::filesystem::path& p) {
    const std::filesystem::path::string_type& s = p.native();
    auto* copy = static_cast<native_char*>(std::malloc((s.size() + 1) * sizeof(native_char)));
    if (!copy) return -1;
    std::memcpy(copy, s.c_str(), (s.size() + 1) * sizeof(native_char));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        native_char* none = nullptr;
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
        if (pid > 0) sys::end_child(pid);
    }
    if (const created_frames::state* f = frames_in_progress.load()) remove_frames(*f);
    // Files first, then folders, the deepest (registered last) first.
    for (auto& p : paths) {
        const native_char* s = p.load();
        if (s && s[0] && !is_folder_entry(s)) sys::remove_file(s);
    }
    for (std::size_t i = paths.size(); i-- > 0;) {
        const native_char* s = paths[i].load();
        if (s && s[0] && is_folder_entry(s)) sys::remove_folder(s);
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
            if (const native_char* folder = paths[static_cast<std::size_t>(*it)].load()) sys::remove_folder(folder);
        forget_path(*it);
    }
    delete state_;
}

void created_frames::made_folder(const std::filesystem::path& folder) {
    folder_slots_.push_back(register_path(folder.native() + std::filesystem::path::preferred_separator));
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
    std::string reason;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = temp_name(target_, counter.fetch_add(1));
        // Registered before it exists, so an end at any moment after the open takes it back.
        slot_ = register_path(temp_);
        // Private until commit gives it its mode: an output replacing a private file stays so.
        bool taken = false;
        fd_ = sys::create_new(temp_, taken, reason);
        if (fd_ >= 0) return;
        forget_path(slot_);
        slot_ = -1;
        if (!taken) break;
    }
    throw std::runtime_error("cannot create " + engine::path_in_quotes(destination_) + ": " + reason);
}

temp_file::~temp_file() {
    if (fd_ >= 0) sys::close_descriptor(fd_);
    if (!committed_) sys::remove_file(temp_.c_str());
    forget_path(slot_);
}

int temp_file::release_fd() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void temp_file::close_fd() {
    if (fd_ < 0) return;
    if (sys::close_descriptor(release_fd()) != 0) fail_write(destination_, std::strerror(errno));
}

}  // namespace render::detail

namespace render {

atomic_file::atomic_file(const std::filesystem::path& file) : file_(std::make_unique<detail::temp_file>(file)) {}
atomic_file::~atomic_file() = default;
int atomic_file::fd() const noexcept { return file_->fd(); }
void atomic_file::commit() { file_->commit(); }

}  // namespace render
