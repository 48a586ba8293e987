// Confined opening on Windows, where there is no openat: the path as written is checked as on
// POSIX (relative, no `..` above the folder), opened once through the wide-character API, and the
// handle's own final path (links and junctions resolved by the system) must lie beneath the
// folder's final path. Every check after the open is made on the handle that is then read, so
// what is checked is what is read. Descriptors are C runtime ones over Win32 handles.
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

namespace engine::detail {
namespace {

opened_file refused(std::string what, std::string reason = {}) {
    return {unique_fd{}, std::move(what), std::move(reason)};
}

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

bool is_separator(char c) { return c == '/' || c == '\\'; }

unique_fd open_folder(const std::filesystem::path& root, DWORD& err) {
    const HANDLE h = open_for_reading(root.native());
    if (h == INVALID_HANDLE_VALUE) {
        err = ::GetLastError();
        return unique_fd{};
    }
    return descriptor_for(h);
}

}  // namespace

unique_fd& unique_fd::operator=(unique_fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::_close(fd_);
        fd_ = o.release();
    }
    return *this;
}

unique_fd::~unique_fd() {
    if (fd_ >= 0) ::_close(fd_);
}

int unique_fd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

opened_file open_beneath(int root_fd, std::string_view written, beneath_walk) {
    if (written.empty()) return refused("empty path");
    if (written.find('\0') != std::string_view::npos) return refused("path with a NUL byte");
    // A drive (`C:x`), a share (`\\host`) or a stream (`name:stream`) is never beneath the folder.
    if (is_separator(written.front()) || written.find(':') != std::string_view::npos)
        return refused("absolute path not allowed");

    // As written: no `..` may climb above the root, even if a later part comes back into it. The
    // parts left are joined with the system's separator; `\\?\` names take them literally.
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t i = 0;
    while (i <= written.size()) {
        std::size_t end = i;
        while (end < written.size() && !is_separator(written[end])) ++end;
        const std::string_view part = written.substr(i, end - i);
        if (part == "..") {
            if (--depth < 0) return refused("path leaves the build folder");
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            ++depth;
            parts.push_back(part);
        }
        i = end + 1;
    }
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

file_bytes read_opened(int fd, std::size_t limit) {
    file_bytes out;
    const auto too_large = [&] {
        out.bytes.clear();
        out.problem = "file too large";
        out.reason = "more than " + (limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                             : std::to_string(limit) + " bytes");
        return out;
    };
    const HANDLE h = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.problem = "not a regular file";  // a folder, pipe or device where a file was named
        out.about_path = true;
        return out;
    }
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > limit) return too_large();
    // Read up to one byte past the limit: a file may grow while it is read.
    out.bytes.reserve(static_cast<std::size_t>(size));
    char chunk[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
            out.bytes.clear();
            out.problem = "cannot read";
            out.reason = win32_reason(::GetLastError());
            return out;
        }
        if (n == 0) return out;
        out.bytes.append(chunk, n);
        if (out.bytes.size() > limit) return too_large();
    }
}

file_bytes read_beneath(const std::filesystem::path& root, std::string_view written, std::size_t limit) {
    file_bytes out;
    DWORD err = 0;
    const unique_fd dir = open_folder(root, err);
    if (!dir) {
        out.problem = "cannot open the build folder " + in_quotes(root.string());
        out.reason = win32_reason(err);
        return out;
    }
    opened_file f = open_beneath(dir.get(), written);
    if (!f.fd) {
        out.problem = std::move(f.problem);
        out.reason = std::move(f.reason);
        out.about_path = true;
        return out;
    }
    return read_opened(f.fd.get(), limit);
}

std::string check_beneath(const std::filesystem::path& root, std::string_view written) {
    DWORD err = 0;
    const unique_fd dir = open_folder(root, err);
    if (!dir) return "cannot open the build folder " + in_quotes(root.string()) + " (" + win32_reason(err) + ")";
    const opened_file f = open_beneath(dir.get(), written);
    file_bytes shown;
    if (f.fd) {
        const HANDLE h = handle_of(f.fd.get());
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return {};
        shown.problem = "not a regular file";
    } else {
        shown.problem = f.problem;
        shown.reason = f.reason;
    }
    return shown.message(written);
}

file_bytes read_file(const std::filesystem::path& file, std::size_t limit) {
    const HANDLE h = open_for_reading(file.native());
    if (h == INVALID_HANDLE_VALUE) {
        const opened_file why = open_failed(::GetLastError());
        file_bytes out;
        out.about_path = true;
        out.problem = why.problem;
        out.reason = why.reason;
        return out;
    }
    const unique_fd fd = descriptor_for(h);
    return read_opened(fd.get(), limit);
}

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
