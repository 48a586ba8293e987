// The one place the signals that end a run are caught, for every command and front end: SIGINT
// (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT (Ctrl-\). By default a signal ends the run at once, taking
// back every file, folder and ffmpeg the run made (render, timeline, a sequence file); while a
// show_ends_on_signal lives (play), it only asks the show to end, which then closes its outputs
// (E1.31 stream-terminated packets) through its normal path. Either way the program ends as the
// signal would have ended it: status 128 + its number (130, 143, 129, 131), as shells expect.
#pragma once

namespace render {

// Installs the handler for the four end signals; a signal the caller ignores (nohup, a background
// job's SIGINT) stays ignored. Called once, first thing in main.
void catch_end_signals();

// The end signal caught while a show_ends_on_signal lived, or 0: the show ends once it sees one.
int end_signal() noexcept;

// While one lives, an end signal only sets end_signal(); a second signal ends the run at once,
// as without it (a show that does not end is still ended by pressing Ctrl-C again).
class show_ends_on_signal {
public:
    show_ends_on_signal() noexcept;
    ~show_ends_on_signal();
    show_ends_on_signal(const show_ends_on_signal&) = delete;
    show_ends_on_signal& operator=(const show_ends_on_signal&) = delete;
};

// A function the handler calls just before it ends the run at once (the terminal view gives the
// terminal back); it must be async-signal-safe. Null for none.
void set_abrupt_end_hook(void (*hook)()) noexcept;

// Ends the program as signal `sig` does by default, after everything else was closed: status
// 128 + sig seen by the parent (SIGQUIT without a core file). Never returns.
[[noreturn]] void end_as_signal(int sig);

}  // namespace render
