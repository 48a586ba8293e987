// Confined opening on Windows, where there is no openat: the path as written is checked as on
// POSIX (relative, no `..` above the folder), opened once through the wide-character API, and the
// handle's own final path (links and junctions resolved by the system) must lie beneath the
// folder's final path. Every check after the open is made on the handle that is then read, so
// what is checked is what is read. Descriptors are C runtime ones over Win32 handles. The checks
// of the path as written and the reading are shared with POSIX (open_beneath_common.cpp).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "files/open_beneath.hpp"
#include "files/quote.hpp"
#include "files/read_file.hpp"
#include "files/win32_text.hpp"
#include "open_beneath_system.hpp"

namespace engine::detail {
namespace {

// The system's words for a Win32 error, in the same words as on POSIX where there are such.
std::string win32_reason(DWORD err) {
    switch (err) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return system_reason(EACCES);
        case ERROR_FILENAME_EXCED_RANGE:
            return system_reason(ENAMETOOLONG);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return system_reason(ENOMEM);
        default:
            break;
    }
    return win32_words(err);
}

// The problem for a failed open whose written path already passed the lexical checks.
opened_file open_failed(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return refused("no such file");
        case ERROR_DIRECTORY:
            return refused("not a folder");
        case ERROR_CANT_RESOLVE_FILENAME:
            return refused("cannot resolve", "too many symbolic links");
        default:
            return refused("cannot read", win32_reason(err));
    }
}

// Opens `path` for reading without blocking on anything (folders too, so they can be refused as
// not regular files); links are followed by the system.
HANDLE open_for_reading(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The handle's path with links resolved, as the system names it (`\\?\C:\...`); empty on failure.
std::wstring final_path(HANDLE h) {
    std::wstring p(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, p.data(), static_cast<DWORD>(p.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < p.size()) {
            p.resize(n);
            return p;
        }
        p.resize(n + 1);
    }
}

// Whether `inner` names `outer` itself or something beneath it (names compared as the file
// system does, without regard to case).
bool beneath(const std::wstring& outer, const std::wstring& inner) {
    if (inner.size() < outer.size()) return false;
    if (::CompareStringOrdinal(outer.data(), static_cast<int>(outer.size()), inner.data(),
                               static_cast<int>(outer.size()), TRUE) != CSTR_EQUAL)
        return false;
    return inner.size() == outer.size() || inner[outer.size()] == L'\\' || outer.back() == L'\\';
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A C runtime descriptor owning `h` (closed with it).
unique_fd descriptor_for(HANDLE h) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(h);
    return unique_fd{fd};
}

}  // namespace

namespace sys {

int close_descriptor(int fd) noexcept { return ::_close(fd); }
bool is_separator(char c) noexcept { return c == '/' || c == '\\'; }

// A drive (`C:x`), a share (`\\host`) or a stream (`name:stream`) is never beneath the folder.
bool reads_as_absolute(std::string_view written) noexcept {
    return is_separator(written.front()) || written.find(':') != std::string_view::npos;
}

// The parts left are joined with the system's separator; `\\?\` names take them literally.
opened_file open_checked(int root_fd, std::string_view written, const std::vector<std::string_view>& parts,
                         beneath_walk) {
    const bool folder_asked = is_separator(written.back());
    const std::wstring root = final_path(handle_of(root_fd));
    if (root.empty()) return refused("cannot read", win32_reason(::GetLastError()));
    std::wstring full = root;
    for (const std::string_view part : parts) {
        if (full.back() != L'\\') full += L'\\';
        full += widen(part);
    }
    const HANDLE h = open_for_reading(full);
    if (h == INVALID_HANDLE_VALUE) return open_failed(::GetLastError());
    unique_fd fd = descriptor_for(h);
    if (!fd) return refused("cannot read", system_reason(errno));
    if (!beneath(root, final_path(h))) return refused("symbolic link leads outside the build folder");
    BY_HANDLE_FILE_INFORMATION info{};
    if (folder_asked && ::GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return refused("not a folder");
    return {std::move(fd), {}, {}};
}

unique_fd open_folder(const std::filesystem::path& root, std::string& reason) {
    const HANDLE h = open_for_reading(root.native());
    if (h != INVALID_HANDLE_VALUE) return descriptor_for(h);
    reason = win32_reason(::GetLastError());
    return unique_fd{};
}

opened_file open_file(const std::filesystem::path& file) {
    const HANDLE h = open_for_reading(file.native());
    if (h == INVALID_HANDLE_VALUE) return open_failed(::GetLastError());
    return {descriptor_for(h), {}, {}};
}

// A pipe or device, or a handle the system tells nothing of, counts as no regular file.
file_kind kind_of(int fd) {
    file_kind kind;
    const HANDLE h = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    kind.regular = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                   !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (kind.regular) kind.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return kind;
}

std::int64_t read_some(int fd, char* into, std::size_t room, std::string& reason) {
    DWORD n = 0;
    if (::ReadFile(handle_of(fd), into, static_cast<DWORD>(room), &n, nullptr)) return n;
    reason = win32_reason(::GetLastError());
    return -1;
}

}  // namespace sys

std::filesystem::path program_file() {
    std::wstring p(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size()));
        if (n == 0) return {};
        if (n < p.size()) {
            p.resize(n);
            return p;
        }
        p.resize(p.size() * 2);
    }
}

}  // namespace engine::detail
