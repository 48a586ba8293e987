// A stand-in for the screensaver settings' preview: a window of its own that starts
// `lightshow.scr /p HWND` in it, as Windows does, and checks through the Win32 API that the saver
// makes a child window of the host's size, follows a resize, shows frames in it (which it counts
// in a window property: Wine shows no pixels of another process's child),
// and ends once the host's window is destroyed. One line per check; exit 0 when all hold.
//   preview_host.exe PATH\TO\lightshow.scr [/p | /p: | /P]
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!ok) ++failures;
}

HWND child_of(HWND host) { return ::FindWindowExW(host, nullptr, nullptr, nullptr); }

// Lets the host's own messages through while waiting up to `ms` for `done`.
template <typename F>
bool wait_for(F done, int ms) {
    for (int t = 0; t < ms; t += 20) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        if (done()) return true;
        ::Sleep(20);
    }
    return false;
}

SIZE client_size(HWND w) {
    RECT r{};
    ::GetClientRect(w, &r);
    return {r.right, r.bottom};
}

// How many frames the child says it has shown (the saver counts them in a window property).
std::uintptr_t frames_shown(HWND child) {
    return reinterpret_cast<std::uintptr_t>(::GetPropW(child, L"lightshow frames shown"));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: preview_host.exe lightshow.scr [/p | /p: | /P]\n");
        return 2;
    }
    const std::wstring form = argc > 2 ? argv[2] : L"/p";
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"preview_host";
    ::RegisterClassW(&wc);
    const HWND host = ::CreateWindowExW(0, L"preview_host", L"preview host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                        200, 150, nullptr, nullptr, wc.hInstance, nullptr);
    RECT want{0, 0, 152, 112};  // the size of Windows' own little monitor
    ::AdjustWindowRect(&want, WS_OVERLAPPEDWINDOW, FALSE);
    ::SetWindowPos(host, nullptr, 0, 0, want.right - want.left, want.bottom - want.top, SWP_NOMOVE | SWP_NOZORDER);

    const std::wstring number = std::to_wstring(reinterpret_cast<std::uintptr_t>(host));
    std::wstring line =
        L"\"" + std::wstring(argv[1]) + L"\" " + (form == L"/p:" ? L"/p:" + number : form + L" " + number);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        check(false, "the saver starts");
        return 1;
    }

    check(wait_for([&] { return child_of(host) != nullptr; }, 20000), "the saver makes a child window in the host");
    const HWND child = child_of(host);
    if (child) {
        const SIZE h = client_size(host), c = client_size(child);
        check(h.cx == c.cx && h.cy == c.cy, "the child has the host's size");
        DWORD owner = 0;
        ::GetWindowThreadProcessId(child, &owner);
        check(owner == pi.dwProcessId, "the child belongs to the saver");
        check(wait_for([&] { return frames_shown(child) > 30; }, 10000), "the child shows frames of the show");
        ::SetWindowPos(host, nullptr, 0, 0, 300, 260, SWP_NOMOVE | SWP_NOZORDER);
        check(wait_for(
                  [&] {
                      const SIZE a = client_size(host), b = client_size(child);
                      return a.cx == b.cx && a.cy == b.cy;
                  },
                  5000),
              "the child follows the host's new size");
    }
    ::DestroyWindow(host);
    const bool ended = ::WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0;
    check(ended, "the saver ends when the host's window is destroyed");
    DWORD code = 1;
    if (ended) ::GetExitCodeProcess(pi.hProcess, &code);
    check(ended && code == 0, "and exits 0");
    if (!ended) ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return failures ? 1 : 0;
}
