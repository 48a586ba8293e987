// What `play` and `serve` run on every screen: the options, and the show itself (the running
// world stepping with its error reports, the painters, clicks held for the scene they were aimed
// at, the test hooks). The loop that paces it on a screen is play_loop.hpp's.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "lights/lights_file.hpp"
#include "outputs/outputs.hpp"
#include "picture/painter.hpp"
#include "player/error_reporter.hpp"
#include "player/frame_timing.hpp"
#include "player/live_clicks.hpp"
#include "player/sync_clock.hpp"
#include "remote.hpp"

namespace app {

struct play_options {
    std::string file;  // the build or scene file given as FILE
    std::string build;
    scene_choice scene;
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
    bool span = false;                 // --span: one canvas across the monitors or outputs
    std::string layer = "background";  // --layer: the Wayland layer drawn on (background or bottom)
    std::string speed = "1";           // --speed: slow or fast motion
    ratio show_speed;                  // read from `speed`
    std::string window_id;             // --window-id: an X window someone else made
    bool saver = false;                // --saver: the window is the Windows screensaver's (lightshow.scr)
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
    const sync_clock* clock = nullptr;  // --sync-clock: the frame follows the wall clock
    std::string title = "lightshow";    // a window's title: which build plays, once it is loaded
};

// Whether the show's screen takes input: a wallpaper, a screensaver's or someone else's window
// and no screen at all take none, so their pictures show no buttons.
inline bool takes_input(const play_options& opt) {
    if (opt.serve) return true;  // its remotes switch scenes
    return !opt.root && !opt.background && opt.window_id.empty() && !opt.saver && opt.display != "none";
}

// The show as play runs it, whatever the screen: the running world, stepping with error reports,
// clicks held until the scene they were aimed at is the one that will receive them, the hooks.
class played_show {
public:
    played_show(const play_options& opt, const engine::build& b, std::FILE* report_to)
        : opt_(opt),
          log_(report_to),
          first_build_(b),
          world_(std::make_unique<engine::world>(b)),
          painter_(std::make_unique<render::painter>(b)),
          errors_(report_to, 10 * static_cast<std::int64_t>(show_steps_per_second)) {
        world_->start(opt.scene);
        if (opt.clock) {  // where the show run since the epoch stands now, at most a cycle away
            const std::int64_t due = opt.clock->frame_at(opt.clock->now_ms());
            const std::int64_t same = opt.clock->same_as(due);
            while (world_->frame() < same) world_->step();
            clock_offset_ = due - same;
            if (opt.control) opt.control->set_frame_offset(clock_offset_);
        }
        painter_->set_buttons_shown(takes_input(opt));
    }

    const engine::build& build() const { return build_ ? *build_ : first_build_; }
    std::int64_t clock_offset() const noexcept { return clock_offset_; }  // clock frame - world frame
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
        clicks_.clear();
        world_ = std::move(w);
        painter_ = std::move(p);
        more_painters_.clear();
        build_ = std::move(b);
    }
    void send_to(lights::live_output* lights) { lights_ = lights; }  // every step's pixels go there
    lights::live_output* lights() const { return lights_; }

    void click(const std::string& object) { clicks_.press(object); }

    // One frame of the show, the person's clicks taken as live_clicks holds them.
    void step() {
        clicks_.before_step(*world_);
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
    live_clicks clicks_;
    std::int64_t clock_offset_ = 0;
    bool shot_taken_ = false;
};

// The build play was given (a scene file plays on its own, as a build of that one scene).
inline engine::build load_played_build(const play_options& opt) {
    engine::build b = load_chosen_build(opt.file, opt.build, !opt.no_rotate);
    if (opt.verbose) {
        const std::string shown = build_shown(b);
        std::fprintf(stderr, "lightshow: playing %s\n",
                     shown == "shipped build" ? ("the shipped build, " + b.file.string()).c_str() : shown.c_str());
    }
    return b;
}

}  // namespace app
