// The end signals on Windows: the console's control events, which the system delivers on a thread
// of their own. Ctrl-C counts as SIGINT, Ctrl-Break as SIGQUIT, closing the console window, logging
// off or shutting down as SIGHUP; the run then ends as on POSIX, with status 128 + that number.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "files/end_signals.hpp"
#include "files/temp_file.hpp"

namespace render {
namespace {

// POSIX's numbers, so statuses and messages read as on the other systems.
constexpr int sig_hup = 1, sig_int = 2, sig_quit = 3;

std::atomic<int> caught{0};          // the signal a playing show is asked to end by
std::atomic<bool> show_ends{false};  // a show_ends_on_signal lives
std::atomic<void (*)()> abrupt_end_hook{nullptr};

int signal_of(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return sig_int;
        case CTRL_BREAK_EVENT:
            return sig_quit;
        default:  // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
            return sig_hup;
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    const int sig = signal_of(event);
    if (show_ends.load()) {
        int none = 0;
        if (caught.compare_exchange_strong(none, sig)) {
            // The window or session is going: the system ends the process once this returns, so
            // give the show the moment it needs to close its outputs.
            if (sig == sig_hup)
                for (int i = 0; i < 50 && show_ends.load(); ++i) ::Sleep(100);
            return TRUE;
        }
    }
    if (void (*hook)() = abrupt_end_hook.load()) hook();
    detail::take_back_everything();
    ::ExitProcess(static_cast<UINT>(128 + sig));
}

}  // namespace

void catch_end_signals() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

int end_signal() noexcept { return caught.load(); }

show_ends_on_signal::show_ends_on_signal() noexcept { show_ends.store(true); }
show_ends_on_signal::~show_ends_on_signal() { show_ends.store(false); }

void set_abrupt_end_hook(void (*hook)()) noexcept { abrupt_end_hook.store(hook); }

void end_as_signal(int sig) {
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(128 + sig));
}

}  // namespace render
