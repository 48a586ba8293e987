// `lightshow play`, also what `lightshow` alone runs: the show in a window, one step per drawn
// frame at a steady pace, with clickable buttons and a few keys; where no window can be opened,
// the same show in the terminal; with --display none, no screen. Screens draw through the painter,
// so they show what `render` writes; with --lights every step also goes to the LED controllers.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "build_watch.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "files/json_reader.hpp"
#include "files/load.hpp"
#include "lights/lights_file.hpp"
#include "lights_cmd.hpp"
#include "outputs/end_signals.hpp"
#include "outputs/outputs.hpp"
#include "picture/overlay.hpp"
#include "picture/painter.hpp"
#include "player/error_reporter.hpp"
#include "player/frame_clock.hpp"
#include "player/frame_timing.hpp"
#include "remote.hpp"
#include "screens/screen.hpp"

namespace app {
namespace {

struct play_options {
    std::string file;  // the build or scene file given as FILE
    std::string build;
    int scene = 0;
    std::string size;  // empty: 540x960, shrunk to fit the display
    int width = 540;
    int height = 960;
    bool fullscreen = false;
    int fps = 60;
    std::string display;               // "window", "terminal", "none", or empty: a window where possible
    std::string lights;                // lights file: every shown frame goes to its outputs
    std::int64_t frames = 0;           // end after this many steps (0: never)
    bool watch = false;                // --watch: reload the build when one of its files changes
    bool root = false;                 // --root: the X root window (or XSCREENSAVER_WINDOW's); on Wayland, --background
    bool background = false;           // --background: the desktop background (Wayland layer-shell, else the X root)
    bool span = false;                 // --span: one canvas across the X root's monitors
    std::string layer = "background";  // --layer: the Wayland layer drawn on (background or bottom)
    std::string speed = "1";           // --speed: slow or fast motion
    ratio show_speed;                  // read from `speed`
    std::string window_id;             // --window-id: an X window someone else made
    bool verbose = false;
    bool no_rotate = false;  // --no-rotate: scene by scene
    // For tests and scripted captures (hidden from --help).
    std::int64_t pause_at = 0;    // pause once this frame is shown
    std::int64_t exit_after = 0;  // quit once this frame is shown
    std::string screenshot;       // PNG of the canvas of that frame
    // `serve`: the control interface's options; `control` is the running one (set by run_play).
    bool serve = false;
    remote_options control_options;
    remote* control = nullptr;
};

// Whether the show's screen takes input: a wallpaper, a screensaver's or someone else's window
// and no screen at all take none, so their pictures show no buttons.
bool takes_input(const play_options& opt) {
    if (opt.serve) return true;  // its remotes switch scenes
    return !opt.root && !opt.background && opt.window_id.empty() && opt.display != "none";
}

// What every screen shares: the running world, stepping with error reports, clicks held until
// the scene they were aimed at is the one that will receive them, and the test hooks.
class show {
public:
    show(const play_options& opt, const engine::build& b, std::FILE* report_to)
        : opt_(opt),
          log_(report_to),
          first_build_(b),
          world_(std::make_unique<engine::world>(b)),
          painter_(std::make_unique<render::painter>(b)),
          errors_(report_to, 10 * static_cast<std::int64_t>(show_steps_per_second)) {
        world_->start(opt.scene);
        painter_->set_buttons_shown(takes_input(opt));
        held_.reserve(8);
    }

    const engine::build& build() const { return build_ ? *build_ : first_build_; }
    engine::world& world() { return *world_; }
    render::painter& painter() { return *painter_; }
    // The painter of surface i of a screen of several (each keeps what it prepared for its own
    // size, so surfaces of different sizes never make each other's pictures again).
    render::painter& painter(std::size_t i) {
        if (i == 0) return *painter_;
        while (more_painters_.size() < i) {
            more_painters_.push_back(std::make_unique<render::painter>(build()));
            more_painters_.back()->set_buttons_shown(takes_input(opt_));
        }
        return *more_painters_[i - 1];
    }

    // Plays `b` from now on, from the start of the scene shown now (or the first, when `b` has
    // fewer scenes), as a scene load would; the build played so far goes.
    void reload(std::unique_ptr<engine::build> b) {
        const int scene = world_->scene_index() < static_cast<int>(b->scenes.size()) ? world_->scene_index() : 0;
        auto w = std::make_unique<engine::world>(*b);
        w->start(scene);
        auto p = std::make_unique<render::painter>(*b);
        p->set_buttons_shown(takes_input(opt_));
        held_.clear();
        clicked_last_frame_ = false;
        world_ = std::move(w);
        painter_ = std::move(p);
        more_painters_.clear();
        build_ = std::move(b);
    }
    void send_to(lights::live_output* lights) { lights_ = lights; }  // every step's pixels go there
    lights::live_output* lights() const { return lights_; }

    // A click on canvas pixel (x, y) of a canvas of that size; taken if it lands on a button.
    void click_at(int width, int height, int x, int y) {
        if (const engine::scene_object* o = painter_->button_at(world_->current(), width, height, x, y))
            held_.push_back(o->name());
    }
    // The name of the object whose button covers canvas pixel (x, y), or empty.
    std::string button_name_at(int width, int height, int x, int y) const {
        const engine::scene_object* o = painter_->button_at(world_->current(), width, height, x, y);
        return o ? o->name() : std::string();
    }
    void click(const std::string& object) { held_.push_back(object); }

    // One frame of the show. A click made while a scene load is pending would land on the scene
    // being loaded, not the one that was clicked, so clicks wait a frame after any click.
    void step() {
        if (!held_.empty() && !clicked_last_frame_) {
            for (const std::string& name : held_)
                if (world_->find_button(name)) world_->queue_click(name);
            held_.clear();
            clicked_last_frame_ = true;
        } else {
            clicked_last_frame_ = false;
        }
        const int scene_before = world_->scene_index();
        const engine::scene* before = &world_->current();
        if (opt_.control) opt_.control->before_step(*world_);
        try {
            world_->step();
        } catch (const engine::input_error& e) {
            std::fprintf(log_, "lightshow: click ignored: %s\n", e.what());
        }
        errors_.after_step(world_->current(), world_->frame());
        if (lights_) lights_->send(world_->current());  // shown or not: the lights go on
        if (opt_.verbose &&
            (world_->frame() == 1 || &world_->current() != before || world_->scene_index() != scene_before))
            std::fprintf(log_, "lightshow: frame %lld: scene %d (%s)\n", static_cast<long long>(world_->frame()),
                         world_->scene_index(), world_->current().desc().path.c_str());
    }

    void finish() {
        errors_.finish();
        if (lights_) lights_->finish(opt_.verbose);  // the last frame out, then the counts
    }

    // After frame `frame()` is shown: whether the hooks pause or end the show here.
    bool pause_now() const { return opt_.pause_at > 0 && world_->frame() == opt_.pause_at; }
    bool exit_now() const {
        return (opt_.exit_after > 0 && world_->frame() >= opt_.exit_after) ||
               (opt_.frames > 0 && world_->frame() >= opt_.frames);
    }

    // Writes the frame as the screen's first canvas shows it as the screenshot file, if one was
    // asked for (once). Drawn afresh: a screen's own buffer may be the display's by now.
    void screenshot(const render::canvas_view& canvas) {
        if (opt_.screenshot.empty() || shot_taken_ || canvas.width <= 0 || canvas.height <= 0) return;
        shot_taken_ = true;
        const render::canvas shot(canvas.width, canvas.height);
        painter_->draw(world_->current(), shot);
        render::write_png(opt_.screenshot, shot);
        if (opt_.verbose)
            std::fprintf(log_, "lightshow: frame %lld written to %s\n", static_cast<long long>(world_->frame()),
                         opt_.screenshot.c_str());
    }

private:
    const play_options& opt_;
    std::FILE* log_;                        // where messages go while the show runs
    const engine::build& first_build_;      // the caller's
    std::unique_ptr<engine::build> build_;  // a reloaded build
    std::unique_ptr<engine::world> world_;
    std::unique_ptr<render::painter> painter_;
    std::vector<std::unique_ptr<render::painter>> more_painters_;  // surfaces 1, 2, ... of a screen
    app::error_reporter errors_;
    lights::live_output* lights_ = nullptr;
    std::vector<std::string> held_;
    bool clicked_last_frame_ = false;
    bool shot_taken_ = false;
};

// Frame times for --verbose: every ten seconds, frames shown, their rate, and the draw time.
class frame_stats {
public:
    explicit frame_stats(bool on) : on_(on), since_(std::chrono::steady_clock::now()) {}
    void add(std::chrono::steady_clock::duration draw) {
        if (!on_) return;
        const double ms = std::chrono::duration<double, std::milli>(draw).count();
        total_ms_ += ms;
        max_ms_ = std::max(max_ms_, ms);
        ++frames_;
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - since_).count();
        if (s >= 10.0) {
            std::fprintf(stderr, "lightshow: %d frames in %.1f s (%.2f fps), drawing %.2f ms mean, %.2f ms max\n",
                         frames_, s, frames_ / s, total_ms_ / frames_, max_ms_);
            *this = frame_stats(true);
        }
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point since_;
    int frames_ = 0;
    double total_ms_ = 0.0;
    double max_ms_ = 0.0;
};

// The build play was given (a scene file plays on its own, as a build of that one scene).
engine::build load_played_build(const play_options& opt) {
    engine::build b = load_chosen_build(opt.file, opt.build, !opt.no_rotate);
    if (opt.verbose) std::fprintf(stderr, "lightshow: playing %s\n", b.file.string().c_str());
    return b;
}

// The labels of the buttons shown now, for screens that set them as text.
std::vector<platform::button_label> labels_of(const engine::scene& scene, const render::canvas_view& c) {
    std::vector<platform::button_label> labels;
    for (const engine::scene_object& o : scene.objects()) {
        if (!o.active() || !o.button()) continue;
        const render::rect r = render::painter::button_rect(scene, o, c.width, c.height);
        labels.push_back({o.button()->label, {r.x + r.w / 2, r.y + r.h / 2}});
    }
    return labels;
}

// The show on one screen: events, one step per frame at a steady pace, a frame drawn only where
// someone can see it (the show keeps its pace while hidden, so it is where it should be when it
// shows again), the person's feedback (pause, lit buttons), --watch, and the test hooks.
class play_loop {
public:
    play_loop(platform::screen& screen, show& s, const play_options& opt)
        : screen_(screen), s_(s), opt_(opt), pace_(opt.fps), timing_(opt.fps, opt.show_speed), stats_(opt.verbose) {
        if (opt.watch && !opt.lights.empty()) {
            watch_.emplace(s.build(), std::vector<std::filesystem::path>{opt.lights});
            lights_text_ = engine::json::read_file(opt.lights, opt.lights);
        } else if (opt.watch) {
            watch_.emplace(s.build());
        }
    }

    int run() {
        const auto started = std::chrono::steady_clock::now();
        for (;;) {
            look_for_edits();
            take_commands();
            bool step_once = false;
            if (!take_events(step_once)) break;
            if (!paused_ || step_once) {
                const bool go_on = advance(step_once);
                if (opt_.control) opt_.control->publish(s_.world(), paused_, speed_);
                if (!go_on) break;
                if (!watched() && !step_once) continue;  // advance() waited already
            } else if ((redraw_ || behind()) && screen_.shown()) {
                draw(!redraw_);
            }
            if (paused_)
                screen_.wait(std::chrono::milliseconds(100));
            else
                pace_.wait();
        }
        s_.finish();
        // A screen that went away ends the show as any end does, then the run fails with why.
        if (!lost_.empty()) throw std::runtime_error(lost_);
        if (opt_.verbose && opt_.display == "none") {
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "lightshow: %lld frames in %.1f s (%.2f fps), no screen\n",
                         static_cast<long long>(s_.world().frame()), secs,
                         secs > 0 ? static_cast<double>(s_.world().frame()) / secs : 0.0);
        }
        return 0;
    }

private:
    // What remotes asked for since the last pass (the serve command), carried out here, between
    // frames: pause and speed as the keys would, the rest by the remote itself.
    void take_commands() {
        if (!opt_.control) return;
        bool paused = paused_;
        double speed = speed_;
        opt_.control->take(s_.world(), paused, speed);
        if (paused != paused_) {
            paused_ = paused_by_hand_ = paused;
            if (!paused_) pace_.restart();
            if (!reload_failed_) screen_.set_status(paused_ ? "paused" : "");
            redraw_ = true;
        }
        if (speed != speed_) {  // the steps from here on at the new speed
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", speed);
            std::string error;
            if (const std::optional<ratio> r = parse_speed(text, error)) {
                speed_ = speed;
                timing_ = frame_timing(opt_.fps, *r);
                picture_ = 0;
            }
        }
    }

    // What happened at the screen: false when the show is to end. `step_once`: one frame while paused.
    bool take_events(bool& step_once) {
        const render::canvas_view before = screen_.canvas();  // the canvas the events' pixels are taken on
        const platform::screen_events e = screen_.poll();
        if (!e.lost.empty()) lost_ = e.lost;
        if (e.quit || !lost_.empty() || render::end_signal() != 0) return false;
        const std::string looked_pressed = pressed_;
        const std::string looked_hovered = hovered_;
        if (e.toggle_pause) {
            paused_ = !paused_;
            paused_by_hand_ = paused_;
            if (!paused_) pace_.restart();
            if (!reload_failed_) screen_.set_status(paused_ ? "paused" : "");
            redraw_ = true;
        }
        step_once = e.step && paused_;
        if (e.hover) {
            hover_known_ = true;
            hovered_ = s_.button_name_at(before.width, before.height, e.hover->x, e.hover->y);
        }
        if (e.pointer_left) hovered_.clear();
        for (const platform::pointer_event& p : e.pointer) {
            const std::string name = s_.button_name_at(before.width, before.height, p.at.x, p.at.y);
            if (p.down) {
                pressed_ = name;
            } else {
                if (!pressed_.empty() && name == pressed_) s_.click(pressed_);
                pressed_.clear();
            }
        }
        redraw_ = redraw_ || e.redraw || pressed_ != looked_pressed || hovered_ != looked_hovered;
        if (screen_.fit()) redraw_ = true;
        return true;
    }

    // Whether anyone sees each step: the screen when shown, LED lights always (a light string
    // shown in bursts ten times a second would stutter).
    bool watched() const { return screen_.shown() || s_.lights() != nullptr; }

    // One picture's worth of the show (the steps that fall in it: the show runs 60 steps a
    // second times --speed, the screen shows --fps pictures), or while nobody sees the screen:
    // sleeps until something happens at it, then steps what fell due meanwhile, so the show keeps
    // its pace without waking every frame. Then the test hooks; false when one ends the show.
    bool advance(bool step_once) {
        const bool hidden = !watched() && !step_once;
        if (hidden) screen_.wait(std::chrono::milliseconds(100));
        const std::int64_t pictures = hidden ? pace_.frames_due() : 1;
        std::int64_t steps = 1;
        if (!step_once) {
            steps = timing_.step_of(picture_ + pictures) - timing_.step_of(picture_);
            picture_ += pictures;
        }
        bool hook_pause = false;
        bool hook_exit = false;
        // Catching up, the loop still looks for an end signal between steps.
        for (std::int64_t k = 0; k < steps && !hook_pause && !hook_exit && render::end_signal() == 0; ++k) {
            s_.step();
            hook_pause = s_.pause_now();
            hook_exit = s_.exit_now();
        }
        if (screen_.shown() && (steps > 0 || redraw_))
            draw();
        else if (steps > 0)
            redraw_ = true;  // what the screen shows is behind: drawn once it shows (a pause too)
        if ((hook_pause || hook_exit) && !opt_.screenshot.empty()) s_.screenshot(screen_.canvas_of(0));
        if (hook_pause) {  // a capture's pause: the picture stays the show's own
            paused_ = true;
            if (opt_.verbose)
                std::fprintf(stderr, "lightshow: paused at frame %lld\n", static_cast<long long>(s_.world().frame()));
        }
        return !hook_exit;
    }

    // The frame on every surface of the screen that wants one (or only those that missed the last
    // one: a paused show's output whose frame was not due), then shown at once.
    void draw(bool only_behind = false) {
        const auto t0 = std::chrono::steady_clock::now();
        render::pointer_state pointer;
        if (!pressed_.empty() && (!hover_known_ || hovered_ == pressed_))
            pointer.pressed = s_.world().find_button(pressed_);
        else if (!hovered_.empty())
            pointer.hover = s_.world().find_button(hovered_);
        behind_.resize(screen_.surfaces(), 0);
        for (std::size_t i = 0; i < screen_.surfaces(); ++i) {
            if (only_behind && !behind_[i]) continue;
            behind_[i] = !screen_.wants_frame(i);
            if (behind_[i]) continue;
            const render::canvas_view c = screen_.canvas_of(i);
            s_.painter(i).draw(s_.world().current(), c, pointer);
            if (paused_by_hand_) render::draw_pause_mark(c);
        }
        stats_.add(std::chrono::steady_clock::now() - t0);
        screen_.present(labels_of(s_.world().current(), screen_.canvas()));
        redraw_ = false;
    }

    bool behind() const {
        for (std::size_t i = 0; i < behind_.size() && i < screen_.surfaces(); ++i)
            if (behind_[i]) return true;
        return false;
    }

    // --watch: the build's files (and the lights file) looked at a few times a second; a settled
    // change reloads them. What does not load is told, and the last good one plays on.
    void look_for_edits() {
        const auto now = std::chrono::steady_clock::now();
        if (!watch_ || now < next_look_) return;
        next_look_ = now + std::chrono::milliseconds(250);
        if (!watch_->settled_change()) return;
        std::unique_ptr<engine::build> b;
        std::string failed;
        try {
            b = std::make_unique<engine::build>(load_played_build(opt_));
        } catch (const std::exception& e) {
            failed = e.what();
            std::fprintf(stderr, "lightshow: the build did not reload: %s\n", e.what());
        }
        // The lights follow the new build before it plays: their map must never outlive its build.
        if (!reload_lights(b ? *b : s_.build(), b != nullptr, failed)) b.reset();
        if (b) {
            watch_->watch(*b);
            s_.reload(std::move(b));
            std::fprintf(stderr, "lightshow: reloaded %s\n", s_.build().file.c_str());
            pace_.restart();
            redraw_ = true;
        }
        reload_failed_ = !failed.empty();
        screen_.set_status(reload_failed_    ? "error: " + failed.substr(0, failed.find('\n'))
                           : paused_by_hand_ ? "paused"
                                             : "");
    }

    // The lights after an edit (lights_cmd.hpp); false when they cannot follow the new build.
    bool reload_lights(const engine::build& b, bool new_build, std::string& failed) {
        return !s_.lights() || reload_play_lights(*s_.lights(), opt_.lights, lights_text_, b, new_build, failed);
    }

    platform::screen& screen_;
    show& s_;
    const play_options& opt_;
    frame_clock pace_;          // pictures: --fps a second
    frame_timing timing_;       // the show's steps before each picture
    std::int64_t picture_ = 0;  // pictures whose steps were taken (shown or not)
    std::vector<char> behind_;  // the surfaces that missed the last picture drawn
    frame_stats stats_;
    bool paused_ = false;
    double speed_ = static_cast<double>(opt_.show_speed.num) / static_cast<double>(opt_.show_speed.den);
    bool paused_by_hand_ = false;  // by the person (space), not a test hook: the title and a mark say so
    bool redraw_ = true;
    // A button is clicked when the press and the release both land on it (by name, so a scene
    // switch in between cannot leave a dangling object behind). The button under the pointer
    // lights up, and the one held down looks pressed while the pointer stays on it.
    std::string pressed_;
    std::string hovered_;
    bool hover_known_ = false;  // touch and terminals tell no pointer position between presses
    std::optional<build_watch> watch_;
    std::chrono::steady_clock::time_point next_look_ = std::chrono::steady_clock::now();
    bool reload_failed_ = false;
    std::string lights_text_;  // the lights file as last loaded, with --watch
    std::string lost_;         // why the screen went away, when it did
};

int run_on(platform::screen& screen, show& s, const play_options& opt) { return play_loop(screen, s, opt).run(); }

// The show in a window; `why` says what failed when no window could be opened.
int run_window(const play_options& opt, const engine::build& b, lights::live_output* lights, std::string& why,
               bool& opened) {
    platform::window_request r;
    r.width = opt.width;
    r.height = opt.height;
    r.size_given = !opt.size.empty();
    r.fullscreen = opt.fullscreen;
    r.fps = opt.fps;
    r.verbose = opt.verbose;
    r.formats = render::painter::formats();
    std::unique_ptr<platform::screen> screen = platform::open_window(r, why);
    opened = screen != nullptr;
    if (!screen) return 1;
    show s(opt, b, stderr);
    s.send_to(lights);
    return run_on(*screen, s, opt);
}

// The show in an X window it did not make: --window-id's, or with --root the window a screensaver
// daemon names in XSCREENSAVER_WINDOW, else the root window itself.
int run_x11(const play_options& opt, const engine::build& b, lights::live_output* lights) {
    platform::x11_request r;
    r.verbose = opt.verbose;
    r.span = opt.span;
    r.formats = render::painter::formats();
    if (!opt.window_id.empty()) {
        platform::parse_window_id(opt.window_id, r.window_id);  // checked on the command line
    } else if (const char* named = std::getenv("XSCREENSAVER_WINDOW"); named && *named) {
        if (!platform::parse_window_id(named, r.window_id))
            throw std::runtime_error("XSCREENSAVER_WINDOW is \"" + std::string(named) +
                                     "\", which is not a window ID (decimal or 0x hex)");
    } else {
        r.root_window = true;
    }
    std::string why;
    std::unique_ptr<platform::screen> screen = platform::open_x11_window(r, why);
    if (!screen) throw std::runtime_error(why);
    show s(opt, b, stderr);
    s.send_to(lights);
    return run_on(*screen, s, opt);
}

// Whether the session is a Wayland one: the desktop background is then a layer-shell surface.
bool on_wayland() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (session && std::string_view(session) == "wayland");
}

// The show as the Wayland desktop's background, on every output.
int run_wayland(const play_options& opt, const engine::build& b, lights::live_output* lights) {
    platform::wayland_request r;
    r.bottom_layer = opt.layer == "bottom";
    r.verbose = opt.verbose;
    r.formats = render::painter::formats();
    std::string why;
    std::unique_ptr<platform::screen> screen = platform::open_wayland_background(r, why);
    if (!screen) throw std::runtime_error(why);
    show s(opt, b, stderr);
    s.send_to(lights);
    return run_on(*screen, s, opt);
}

// Error reports written to the terminal would tear the picture: while it shows the show they wait
// in memory, and follow it out however the view ends (an exception too). Sent elsewhere, they go
// at once.
class held_reports {
public:
    held_reports() : memory_(isatty(STDERR_FILENO) ? open_memstream(&bytes_, &size_) : nullptr) {}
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

// The show in the terminal.
int run_terminal(const play_options& opt, const engine::build& b, lights::live_output* lights) {
    const held_reports reports;  // made first, so it flushes after the terminal is given back
    // The lights' reports wait with the others while the terminal shows the show.
    struct lights_log {
        lights::live_output* lights;
        ~lights_log() {
            if (lights) lights->set_log(stderr);
        }
    } const told_later{lights};
    if (lights) lights->set_log(reports.to());
    std::unique_ptr<platform::screen> screen = platform::open_terminal();
    show s(opt, b, reports.to());
    s.send_to(lights);
    return run_on(*screen, s, opt);
}

int run_play(play_options opt) {
    const engine::build b = load_played_build(opt);
    check_scene_option(b, opt.scene);
    // From here an end signal ends the show through its usual path, whatever the screen, and the
    // lights are closed as on any end before the program ends as the signal asks.
    const render::show_ends_on_signal ends_on_signal;
    // The lights are opened first, so a bad lights file or host is told before any screen opens;
    // when the show ends, however it ends, they are told so (E1.31 stream-terminated packets).
    const std::unique_ptr<lights::live_output> lights = opt.lights.empty() ? nullptr : open_play_lights(opt.lights, b);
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
    if (opt.display == "none") {
        const std::unique_ptr<platform::screen> screen = platform::open_no_screen();
        show s(opt, b, stderr);
        s.send_to(lights.get());
        return run_on(*screen, s, opt);
    }
    // The desktop background: on Wayland a layer-shell surface (unless a screensaver daemon names
    // an X window to draw in), else the X root window.
    const bool saver_window = std::getenv("XSCREENSAVER_WINDOW") && *std::getenv("XSCREENSAVER_WINDOW");
    if ((opt.background || opt.root) && on_wayland() && !saver_window) {
        if (opt.span) throw usage_error("--span is for X11; on Wayland each output shows the show at its own size");
        return run_wayland(opt, b, lights.get());
    }
    if (opt.root || opt.background || !opt.window_id.empty()) return run_x11(opt, b, lights.get());
    if (opt.display == "terminal") return run_terminal(opt, b, lights.get());
    std::string why;
    bool opened = false;
    const int status = run_window(opt, b, lights.get(), why, opened);
    if (opened) return status;
    if (opt.display == "window")
        throw std::runtime_error(why.rfind("cannot open", 0) == 0 ? why : "cannot open a window: " + why);
    if (!isatty(STDOUT_FILENO))
        throw std::runtime_error("no window could be opened (" + why +
                                 ") and stdout is not a terminal; `lightshow render --frames N --out FILE` "
                                 "writes the show to a file");
    std::fprintf(stderr, "lightshow: no window could be opened (%s); playing in the terminal\n", why.c_str());
    return run_terminal(opt, b, lights.get());
}

}  // namespace

namespace {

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
                                         : "\"" + text + "\" is not a window ID (decimal or 0x hex)";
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
    auto* span_flag = sub->add_flag("--span", opt->span,
                                    "with --root or --background on X11: one picture across every monitor "
                                    "(default: a show on each monitor, at its size)");
    span_flag->excludes(id_option);
    root_flag->excludes(id_option);
    background_flag->excludes(id_option);
    for (CLI::Option* o : {root_flag, id_option, background_flag})
        for (const char* other : {"--size", "--fullscreen", "--display"}) o->excludes(sub->get_option(other));
    sub->add_flag(
        "--watch", opt->watch,
        "reload the build when one of its files (build, scenes, sprites) or the --lights file changes; a bad edit is "
        "told on stderr and in the window's title, and the last good build keeps playing");
    sub->add_flag("--verbose", opt->verbose, "report scene changes and frame times on stderr");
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
