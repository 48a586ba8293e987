// ffmpeg.exe for the tests under Wine: a Windows program that runs the host's own ffmpeg and
// behaves to the program that started it as a Windows ffmpeg would (a process to wait for, its
// exit status, its standard input and error). Wine starts a host program from CreateProcess, but
// gives no handle to follow it by and passes it no pipe; so this program starts `ffmpeg-host` (a
// shell script beside it) with a status file's name before the arguments, writes what comes on its
// own standard input into the FIFO the script makes for ffmpeg's (tests/windows/run.sh), waits for the script to leave
// ffmpeg's exit status in the status file, and copies what ffmpeg said to its own standard error.
//   ffmpeg.exe ARGS...   (ARGS passed on to the host's ffmpeg as written)
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The command line after the program's own name, as written.
std::wstring arguments_after_name(const wchar_t* line) {
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

// A path on Wine's Z: drive as the host spells it.
std::wstring host_path(std::wstring p) {
    if (p.size() > 2 && (p[0] == L'Z' || p[0] == L'z') && p[1] == L':') p = p.substr(2);
    for (wchar_t& c : p)
        if (c == L'\\') c = L'/';
    return p;
}

std::string read_all(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int wmain() {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, n);
    folder = folder.substr(0, folder.find_last_of(L'\\'));
    const std::wstring status = folder + L"\\status-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring script = folder + L"\\ffmpeg-host";
    std::wstring line = L"ffmpeg-host \"" + host_path(status) + L"\" " + arguments_after_name(::GetCommandLineW());

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(script.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "ffmpeg.exe: cannot start ffmpeg-host (error %lu)\n", ::GetLastError());
        return 126;
    }
    ::CloseHandle(pi.hThread);
    // The FIFO the script makes opens once the script holds its reading end; the script starts
    // ffmpeg on it once we hold the writing end (status.opened), so the end of our input is the
    // end of ffmpeg's.
    const std::wstring fifo = status + L".fifo";
    HANDLE feed = INVALID_HANDLE_VALUE;
    while (feed == INVALID_HANDLE_VALUE && ::GetFileAttributesW(status.c_str()) == INVALID_FILE_ATTRIBUTES) {
        feed = ::CreateFileW(fifo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        if (feed == INVALID_HANDLE_VALUE) ::Sleep(5);
    }
    ::CloseHandle(::CreateFileW((status + L".opened").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    static char buffer[1 << 16];
    DWORD got = 0, put = 0;
    while (feed != INVALID_HANDLE_VALUE &&
           ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
        if (!::WriteFile(feed, buffer, got, &put, nullptr)) break;
    if (feed != INVALID_HANDLE_VALUE) ::CloseHandle(feed);
    while (::GetFileAttributesW(status.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(5);
    const int code = std::stoi("0" + read_all(status));
    const std::string said = read_all(status + L".err");
    DWORD wrote = 0;
    if (!said.empty()) ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), said.data(), said.size(), &wrote, nullptr);
    ::DeleteFileW(status.c_str());
    ::DeleteFileW((status + L".err").c_str());
    return code;
}
