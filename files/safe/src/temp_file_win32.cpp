// Temporary files for the writers on Windows: made with CREATE_NEW under a name no one else uses,
// in the same folder as the destination, and moved into place by ReplaceFileW (which keeps the
// replaced file's attributes and security) or MoveFileExW; and the register of what the run has
// made, which the console control handler (its own thread, see end_signals_win32.cpp) takes back.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "files/atomic_file.hpp"
#include "files/quote.hpp"
#include "files/temp_file.hpp"
#include "files/win32_text.hpp"

namespace render::detail {
namespace {

// Temporary files and created folders (a folder's entry ends in '\'); a run holds a few at once.
std::array<std::atomic<wchar_t*>, 64> paths{};
std::array<std::atomic<pid_t>, 8> children{};

using engine::detail::widen;

// The system's words for a Win32 error, lower-case and without the full stop.
std::string reason_of(DWORD err) {
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) return std::strerror(EACCES);
    if (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND) return std::strerror(ENOENT);
    if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) return std::strerror(ENOSPC);
    return engine::detail::win32_words(err);
}

// A registered folder's entry ends in a separator.
bool is_folder_entry(const wchar_t* s) {
    const wchar_t last = s[std::wcslen(s) - 1];
    return last == L'\\' || last == L'/';
}

}  // namespace

struct created_frames::state {
    std::string prefix, suffix;
    int width = 0;
    std::atomic<std::int64_t> low{-1}, high{-1};  // numbers written, lowest and highest
};

namespace {

std::atomic<created_frames::state*> frames_in_progress{nullptr};

std::string frame_name(const created_frames::state& s, std::int64_t n) {
    std::string digits = std::to_string(n);
    if (static_cast<int>(digits.size()) < s.width)
        digits.insert(0, static_cast<std::size_t>(s.width) - digits.size(), '0');
    return s.prefix + digits + s.suffix;
}

void remove_frames(const created_frames::state& s) noexcept {
    const std::int64_t low = s.low.load(), high = s.high.load();
    if (low < 0) return;
    try {
        for (std::int64_t n = low; n <= high; ++n) ::DeleteFileW(widen(frame_name(s, n)).c_str());
    } catch (...) {  // out of memory while ending: what is left stays
    }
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

[[noreturn]] void fail(const std::filesystem::path& shown, DWORD err) {
    throw std::runtime_error("cannot write " + engine::path_in_quotes(shown) + ": " + reason_of(err));
}

}  // namespace

int register_path(const std::filesystem::path& p) {
    const std::wstring& w = p.native();
    auto* copy = static_cast<wchar_t*>(std::malloc((w.size() + 1) * sizeof(wchar_t)));
    if (!copy) return -1;
    std::memcpy(copy, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        wchar_t* none = nullptr;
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
    const HANDLE h = ::CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!ok) return false;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

std::string refuses_entries(const std::filesystem::path&) {
    return {};  // told by the temporary file's creation: Windows' access rights are not mode bits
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

void take_back_everything() noexcept {
    for (auto& c : children) {
        const pid_t pid = c.exchange(0);
        if (pid <= 0) continue;
        if (const HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
            ::TerminateProcess(p, 1);
            ::WaitForSingleObject(p, 5000);
            ::CloseHandle(p);
        }
    }
    if (const created_frames::state* f = frames_in_progress.load()) remove_frames(*f);
    // Files first, then folders, the deepest (registered last) first.
    for (auto& p : paths) {
        const wchar_t* s = p.load();
        if (s && s[0] && !is_folder_entry(s)) ::DeleteFileW(s);
    }
    for (std::size_t i = paths.size(); i-- > 0;) {
        const wchar_t* s = paths[i].load();
        if (s && s[0] && is_folder_entry(s)) ::RemoveDirectoryW(s);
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
            if (const wchar_t* folder = paths[static_cast<std::size_t>(*it)].load()) ::RemoveDirectoryW(folder);
        forget_path(*it);
    }
    delete state_;
}

void created_frames::made_folder(const std::filesystem::path& folder) {
    folder_slots_.push_back(register_path(folder.native() + L"\\"));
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
    const std::wstring base = target_.filename().native().substr(0, 120);
    const std::filesystem::path folder = target_.parent_path();
    DWORD err = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = L"." + base + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter.fetch_add(1));
        temp_ = folder / name;
        // Registered before it exists, so an end at any moment after the open takes it back.
        slot_ = register_path(temp_);
        const HANDLE h = ::CreateFileW(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
            if (fd_ >= 0) return;
            ::CloseHandle(h);
            ::DeleteFileW(temp_.c_str());
            err = ERROR_TOO_MANY_OPEN_FILES;
        } else {
            err = ::GetLastError();
        }
        forget_path(slot_);
        slot_ = -1;
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot create " + engine::path_in_quotes(destination_) + ": " + reason_of(err));
}

temp_file::~temp_file() {
    if (fd_ >= 0) ::_close(fd_);
    if (!committed_) ::DeleteFileW(temp_.c_str());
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
    if (::_close(fd) != 0)
        throw std::runtime_error("cannot write " + engine::path_in_quotes(destination_) + ": " + std::strerror(errno));
}

void temp_file::commit() {
    if (fd_ >= 0 && !::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_))))
        fail(destination_, ::GetLastError());
    close_fd();
    refuse_input(target_, destination_);
    // An existing file is replaced keeping what Windows keeps of it; a new one is moved in place.
    const bool exists = ::GetFileAttributesW(target_.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!(exists &&
          ::ReplaceFileW(target_.c_str(), temp_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) &&
        !::MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(destination_, ::GetLastError());
    committed_ = true;
}

}  // namespace render::detail

namespace render {

atomic_file::atomic_file(const std::filesystem::path& file) : file_(std::make_unique<detail::temp_file>(file)) {}
atomic_file::~atomic_file() = default;
int atomic_file::fd() const noexcept { return file_->fd(); }
void atomic_file::commit() { file_->commit(); }

}  // namespace render
