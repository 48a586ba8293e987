// The atomic file's system calls on Windows: the temporary file made with CREATE_NEW, moved into
// place by ReplaceFileW (which keeps the replaced file's attributes and security) or MoveFileExW,
// and what the console control handler (its own thread, see end_signals_win32.cpp) calls to take
// the run's files back.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/temp_file.hpp"
#include "files/win32_text.hpp"
#include "temp_file_system.hpp"

namespace render::detail {
namespace {

// The system's words for a Win32 error, lower-case and without the full stop.
std::string reason_of(DWORD err) {
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) return std::strerror(EACCES);
    if (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND) return std::strerror(ENOENT);
    if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) return std::strerror(ENOSPC);
    return engine::detail::win32_words(err);
}

}  // namespace

namespace sys {

int create_new(const std::filesystem::path& file, bool& taken, std::string& reason) {
    const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD err = ERROR_TOO_MANY_OPEN_FILES;
    if (h != INVALID_HANDLE_VALUE) {
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd >= 0) return fd;
        ::CloseHandle(h);
        ::DeleteFileW(file.c_str());
    } else {
        err = ::GetLastError();
    }
    taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
    reason = reason_of(err);
    return -1;
}

int close_descriptor(int fd) noexcept { return ::_close(fd); }
unsigned long process_id() noexcept { return ::GetCurrentProcessId(); }
void remove_file(const wchar_t* file) noexcept { ::DeleteFileW(file); }
void remove_folder(const wchar_t* folder) noexcept { ::RemoveDirectoryW(folder); }

void remove_frame(const char* file) noexcept {
    try {
        ::DeleteFileW(engine::detail::widen(file).c_str());
    } catch (...) {  // out of memory while ending: what is left stays
    }
}

void end_child(pid_t pid) noexcept {
    if (const HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(p, 1);
        ::WaitForSingleObject(p, 5000);
        ::CloseHandle(p);
    }
}

}  // namespace sys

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

void temp_file::commit() {
    if (fd_ >= 0 && !::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_))))
        fail_write(destination_, reason_of(::GetLastError()));
    close_fd();
    refuse_input(target_, destination_);
    // An existing file is replaced keeping what Windows keeps of it; a new one is moved in place.
    const bool exists = ::GetFileAttributesW(target_.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!(exists &&
          ::ReplaceFileW(target_.c_str(), temp_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) &&
        !::MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail_write(destination_, reason_of(::GetLastError()));
    committed_ = true;
}

}  // namespace render::detail
