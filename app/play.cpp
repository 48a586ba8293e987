// `lightshow play`, also what `lightshow` alone runs: the show in a window, one step per drawn
// frame at a steady pace, with clickable buttons and a few keys; where no window can be opened,
// the same show in the terminal; with --display none, no screen. Screens draw through the painter,
// so they show what `render` writes; with --lights every step also goes to the LED controllers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_watch.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "files/end_signals.hpp"
#include "files/json_reader.hpp"
#include "files/load.hpp"
#include "files/quote.hpp"
#include "lights/lights_file.hpp"
#include "lights_cmd.hpp"
#include "outputs/outputs.hpp"
#include "picture/overlay.hpp"
#include "picture/painter.hpp"
#include "play_loop.hpp"
#include "player/error_reporter.hpp"
#include "player/frame_clock.hpp"
#include "player/frame_timing.hpp"
#include "remote.hpp"
#include "screens/screen.hpp"

namespace app {
namespace {

int run_play(play_options opt) {
    const engine::build b = load_played_build(opt);
    check_scene_option(b, opt.scene);
    opt.title = "lightshow: " + build_shown(b);
    // From here an end signal ends the show through its usual path, whatever the screen, and the
    // lights are closed as on any end before the program ends as the signal asks.
    const render::show_ends_on_signal ends_on_signal;
    // The lights are opened first, so a bad lights file or host is told before any screen opens;
    // when the show ends, however it ends, they are told so (E1.31 stream-terminated packets).
    const std::unique_ptr<lights::live_output> lights = opt.lights.empty() ? nullptr : open_play_lights(opt.lights, b);
    std::optional<sync_clock> clock;
    if (opt.control_options.sync_clock) {
        clock.emplace(b, opt.scene, opt.control_options.epoch_ms);
        opt.clock = &*clock;
    }
    std::unique_ptr<remote> control;
    if (opt.serve) {
        opt.control_options.verbose = opt.verbose;
        try {
            control = std::make_unique<remote>(opt.control_options, b, lights.get(), 60, opt.scene);
        } catch (const control::setup_error& e) {
            throw usage_error(e.what());
        }
        opt.control = control.get();
    }
    return play_on_chosen_screen(opt, b, lights.get());
}

}  // namespace

namespace {

// Where the show goes on the desktop instead of a window of its own: --root, --window-id,
// --background (with --layer) and --span, none of which goes with --size, --fullscreen or --display.
void add_desktop_options(CLI::App* sub, const std::shared_ptr<play_options>& opt) {
    auto* root_flag = sub->add_flag("--root", opt->root,
                                    "draw on the X root window, as a live wallpaper (or, with XSCREENSAVER_WINDOW "
                                    "set, in the window a screensaver daemon names); no input is taken");
    auto* id_option = sub->add_option("--window-id", opt->window_id,
                                      "draw in the existing X window ID (decimal or 0x hex), following its size; no "
                                      "input is taken")
                          ->type_name("ID")
                          ->check([](const std::string& text) {
                              unsigned long id = 0;
                              return platform::parse_window_id(text, id)
                                         ? std::string()
                                         : engine::in_quotes(text) + " is not a window ID (decimal or 0x hex)";
                          });
    auto* background_flag =
        sub->add_flag("--background", opt->background,
                      "draw as the desktop background: on Wayland a layer-shell surface on every output (wlroots "
                      "compositors such as sway, KDE Plasma; not GNOME), on X11 the root window as --root; no "
                      "input is taken");
    sub->add_option("--layer", opt->layer,
                    "the Wayland layer of --background: background (default) or bottom (above the "
                    "background, under desktop icons and windows)")
        ->type_name("background|bottom")
        ->check(CLI::IsMember({"background", "bottom"}));
    auto* span_flag =
        sub->add_flag("--span", opt->span,
                      "with --root or --background: one picture across every monitor (X11) or output (Wayland) "
                      "(default: a show on each monitor, at its size)");
    span_flag->excludes(id_option);
    root_flag->excludes(id_option);
    background_flag->excludes(id_option);
    for (CLI::Option* o : {root_flag, id_option, background_flag})
        for (const char* other : {"--size", "--fullscreen", "--display"}) o->excludes(sub->get_option(other));
}

// The options play and serve share.
void add_show_options(CLI::App* sub, const std::shared_ptr<play_options>& opt) {
    sub->add_option("FILE", opt->file,
                    "the build file to play, or a scene file to play on its own (default: the shipped build)")
        ->type_name("");
    add_build_option(*sub, opt->build);
    add_no_rotate_option(*sub, opt->no_rotate);
    add_scene_option(*sub, opt->scene);
    sub->add_option("--size", opt->size,
                    "window size in pixels (default: 540x960); a size larger than the display is shrunk to fit, "
                    "keeping its shape")
        ->type_name("WxH")
        ->check([opt](const std::string& text) { return parse_size(text, opt->width, opt->height); });
    sub->add_flag("--fullscreen", opt->fullscreen, "start full screen (the f key toggles it)");
    sub->add_option("--fps", opt->fps,
                    "pictures a second at most (default 60); the show keeps its own speed of 60 steps a second, "
                    "taking several steps a picture at a lower rate (--fps 30 saves power, not time)")
        ->type_name("N")
        ->check(whole_number(1, 1000));
    sub->add_option("--speed", opt->speed, "how fast the show runs: 0.5 for half speed, 2 for double (default 1)")
        ->type_name("X")
        ->check([opt](const std::string& text) {
            std::string error;
            if (const auto r = parse_speed(text, error)) opt->show_speed = *r;
            return error;
        });
    sub->add_option("--display", opt->display,
                    "where to show it: window, terminal (24-bit colour half-block cells), or none (no "
                    "screen at all: the show runs at its pace for --lights alone); default: a window, or "
                    "the terminal where none can be opened")
        ->type_name("window|terminal|none")
        ->check(CLI::IsMember({"window", "terminal", "none"}));
    add_lights_option(*sub, opt->lights, "send every step's pixels to its LED controllers");
    sub->add_option("-n,--frames", opt->frames, "end after N steps of the show")
        ->type_name("N")
        ->check(whole_number(1, std::numeric_limits<std::int64_t>::max()));
    add_desktop_options(sub, opt);
    sub->add_flag(
        "--watch", opt->watch,
        "reload the build when one of its files (build, scenes, sprites) or the --lights file changes; a bad edit is "
        "told on stderr and in the window's title, and the last good build keeps playing");
    sub->add_flag("--verbose", opt->verbose, "report scene changes and frame times on stderr");
    sub->add_flag("--saver", opt->saver, "the window is a screensaver's: no input, no buttons")->group("");
    sub->add_option("--pause-at", opt->pause_at, "pause once frame N is shown")->group("")->check(CLI::PositiveNumber);
    sub->add_option("--exit-after", opt->exit_after, "quit once frame N is shown")
        ->group("")
        ->check(CLI::PositiveNumber);
    sub->add_option("--screenshot", opt->screenshot, "write the canvas of the --pause-at or --exit-after frame as PNG")
        ->group("");
}

}  // namespace

void add_play_command(CLI::App& root, command& chosen) {
    auto opt = std::make_shared<play_options>();
    CLI::App* sub =
        root.add_subcommand("play",
                            "Play the show in a window (the default when no subcommand is given), or in the terminal "
                            "where no window can be opened.");
    add_show_options(sub, opt);
    sub->footer(
        "Keys: Esc or q quits, f toggles full screen, space pauses, the right arrow steps one frame while\n"
        "paused. Click or touch a button to switch scenes. In the terminal: q, Ctrl-C or Ctrl-\\ quits,\n"
        "space and the right arrow as in the window, and a mouse click presses a button. --root and\n"
        "--window-id and --background take no keys; they end at once on SIGTERM (what screensaver daemons\n"
        "send) or Ctrl-C. --fps is the pictures a second; the show keeps 60 steps a second at any --fps.");
    sub->callback([opt, &chosen] { chosen = [opt] { return run_play(*opt); }; });
}

// `serve`: the show as play runs it, with no screen unless asked, under the control interface.
void add_serve_command(CLI::App& root, command& chosen) {
    auto opt = std::make_shared<play_options>();
    opt->serve = true;
    opt->display = "none";
    CLI::App* sub = root.add_subcommand(
        "serve",
        "Play the show for as long as it runs (by default with no screen: for --lights), controlled from a phone or "
        "any HTTP client: a JSON API, its events and the web page as a remote, on 127.0.0.1:8080 unless told.");
    add_show_options(sub, opt);
    add_remote_options(*sub, opt->control_options);
    sub->footer(remote_help());
    sub->callback([opt, &chosen] { chosen = [opt] { return run_play(*opt); }; });
}

}  // namespace app
