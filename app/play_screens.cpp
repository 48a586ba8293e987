// The screens `play` and `serve` show the show on, as one table: each row says when the options
// ask for that screen and how to open it. A new screen driver is its open function in screens/
// and one row here.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#include "cli.hpp"
#include "picture/painter.hpp"
#include "play_loop.hpp"

namespace app {
namespace {

struct screen_row {
    const char* name;
    bool (*wanted)(const play_options&);  // whether the options ask for this screen
    // Opens it; null with `why` set when it cannot be opened here.
    std::unique_ptr<platform::screen> (*open)(const play_options&, std::string& why);
    bool on_terminal;                         // draws on the terminal: reports wait until it is given back
    const char* cannot;                       // put before `why` when it failed, or null for `why` alone
    bool (*falls_back)(const play_options&);  // a failure plays in the terminal instead (null: never)
};

// Whether the session is a Wayland one: the desktop background is then a layer-shell surface.
bool on_wayland() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (session && std::string_view(session) == "wayland");
}

bool saver_names_window() {
    const char* named = std::getenv("XSCREENSAVER_WINDOW");
    return named && *named;
}

// The desktop background on Wayland: a layer-shell surface on every output (unless a screensaver
// daemon names an X window to draw in).
bool wants_wayland(const play_options& opt) {
    return (opt.background || opt.root) && on_wayland() && !saver_names_window();
}

std::unique_ptr<platform::screen> open_wayland(const play_options& opt, std::string& why) {
    platform::wayland_request r;
    r.bottom_layer = opt.layer == "bottom";
    r.span = opt.span;
    r.verbose = opt.verbose;
    r.formats = render::painter::formats();
    return platform::open_wayland_background(r, why);
}

// An X window the show did not make: --window-id's, or with --root (--background off Wayland)
// the window a screensaver daemon names in XSCREENSAVER_WINDOW, else the root window itself.
bool wants_x11(const play_options& opt) { return opt.root || opt.background || !opt.window_id.empty(); }

std::unique_ptr<platform::screen> open_x11(const play_options& opt, std::string& why) {
    platform::x11_request r;
    r.verbose = opt.verbose;
    r.span = opt.span;
    r.formats = render::painter::formats();
    r.title = opt.title;
    if (!opt.window_id.empty()) {
        platform::parse_window_id(opt.window_id, r.window_id);  // checked on the command line
    } else if (saver_names_window()) {
        const char* named = std::getenv("XSCREENSAVER_WINDOW");
        if (!platform::parse_window_id(named, r.window_id))
            throw std::runtime_error("XSCREENSAVER_WINDOW is \"" + std::string(named) +
                                     "\", which is not a window ID (decimal or 0x hex)");
    } else {
        r.root_window = true;
    }
    return platform::open_x11_window(r, why);
}

std::unique_ptr<platform::screen> open_window(const play_options& opt, std::string& why) {
    platform::window_request r;
    r.width = opt.width;
    r.height = opt.height;
    r.size_given = !opt.size.empty();
    r.fullscreen = opt.fullscreen;
    r.fps = opt.fps;
    r.verbose = opt.verbose;
    r.formats = render::painter::formats();
    r.title = opt.title;
    return platform::open_window(r, why);
}

// In the order they are chosen: the first row whose options ask for it. A window is the default.
const screen_row screens[] = {
    {"none", [](const play_options& o) { return o.display == "none"; },
     [](const play_options&, std::string&) { return platform::open_no_screen(); }, false, nullptr, nullptr},
    {"wayland", wants_wayland, open_wayland, false, nullptr, nullptr},
    {"x11", wants_x11, open_x11, false, nullptr, nullptr},
    {"terminal", [](const play_options& o) { return o.display == "terminal"; },
     [](const play_options&, std::string&) { return platform::open_terminal(); }, true, nullptr, nullptr},
    {"window", [](const play_options&) { return true; }, open_window, false,
     "cannot open a window: ", [](const play_options& o) { return o.display != "window"; }},
};
constexpr const screen_row& terminal_row = screens[3];

// Error reports written to the terminal would tear the picture: while it shows the show they wait
// in memory, and follow it out however the view ends (an exception too). Sent elsewhere, they go
// at once.
class held_reports {
public:
#if defined(_WIN32)  // no terminal view there (screens_win32.cpp): they go at once
    held_reports() : memory_(nullptr) {}
#else
    held_reports() : memory_(isatty(STDERR_FILENO) ? open_memstream(&bytes_, &size_) : nullptr) {}
#endif
    ~held_reports() {
        if (!memory_) return;
        std::fclose(memory_);
        if (size_) std::fwrite(bytes_, 1, size_, stderr);
        std::free(bytes_);
    }
    held_reports(const held_reports&) = delete;
    held_reports& operator=(const held_reports&) = delete;
    std::FILE* to() const { return memory_ ? memory_ : stderr; }

private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* memory_;
};

// Opens the row's screen and plays the show on it until it ends; nullopt, with `why` set, when
// the screen cannot be opened.
std::optional<int> play_on(const screen_row& row, const play_options& opt, const engine::build& b,
                           lights::live_output* lights, std::string& why) {
    std::optional<held_reports> reports;  // made first, so it flushes after the terminal is given back
    if (row.on_terminal) reports.emplace();
    // The lights' reports wait with the others while the terminal shows the show.
    struct lights_log {
        lights::live_output* lights;
        ~lights_log() {
            if (lights) lights->set_log(stderr);
        }
    } const told_later{reports ? lights : nullptr};
    if (reports && lights) lights->set_log(reports->to());
    const std::unique_ptr<platform::screen> screen = row.open(opt, why);
    if (!screen) return std::nullopt;
    played_show s(opt, b, reports ? reports->to() : stderr);
    s.send_to(lights);
    return run_on(*screen, s, opt);
}

}  // namespace

int play_on_chosen_screen(const play_options& opt, const engine::build& b, lights::live_output* lights) {
    const screen_row* row = screens;
    while (!row->wanted(opt)) ++row;  // the last row always is
    std::string why;
    if (const std::optional<int> status = play_on(*row, opt, b, lights, why)) return *status;
    if (!row->falls_back || !row->falls_back(opt))
        throw std::runtime_error(row->cannot && why.rfind("cannot open", 0) != 0 ? row->cannot + why : why);
    if (!isatty(STDOUT_FILENO))
        throw std::runtime_error("no window could be opened (" + why +
                                 ") and stdout is not a terminal; `lightshow render --frames N --out FILE` "
                                 "writes the show to a file");
    std::fprintf(stderr, "lightshow: no window could be opened (%s); playing in the terminal\n", why.c_str());
    std::string terminal_why;
    if (const std::optional<int> status = play_on(terminal_row, opt, b, lights, terminal_why)) return *status;
    throw std::runtime_error(terminal_why);
}

}  // namespace app
