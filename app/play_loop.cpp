// The loop that plays a show on a screen: events, the pace (pictures at --fps, the show's steps at
// 60 a second times --speed), a frame drawn only where someone can see it, the person's feedback
// (pause, lit buttons), --watch, the remote's commands and the test hooks.
#include "play_loop.hpp"
#include <unistd.h>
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
#include "build_watch.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "files/end_signals.hpp"
#include "files/json_reader.hpp"
#include "files/load.hpp"
#include "lights/lights_file.hpp"
#include "lights_cmd.hpp"
#include "outputs/outputs.hpp"
#include "picture/overlay.hpp"
#include "picture/painter.hpp"
#include "player/error_reporter.hpp"
#include "player/frame_clock.hpp"
#include "player/frame_timing.hpp"
#include "player/live_pointer.hpp"
#include "remote.hpp"
#include "screens/screen.hpp"

namespace app {
namespace {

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

// The labels of the buttons shown now, for screens that set them as text.
std::vector<platform::button_label> labels_of(const engine::scene& scene, const render::canvas_view& c) {
    std::vector<platform::button_label> labels;
    for (const button_place& b : button_places(scene, c.width, c.height))
        labels.push_back({b.object->button()->label, {b.rect.x + b.rect.w / 2, b.rect.y + b.rect.h / 2}});
    return labels;
}

// The show on one screen: events, one step per frame at a steady pace, a frame drawn only where
// someone can see it (the show keeps its pace while hidden, so it is where it should be when it
// shows again), the person's feedback (pause, lit buttons), --watch, and the test hooks.
class play_loop {
public:
    play_loop(platform::screen& screen, played_show& s, const play_options& opt)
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
        const live_pointer looked = pointer_;
        if (e.toggle_pause) {
            paused_ = !paused_;
            paused_by_hand_ = paused_;
            if (!paused_) pace_.restart();
            if (!reload_failed_) screen_.set_status(paused_ ? "paused" : "");
            redraw_ = true;
        }
        step_once = e.step && paused_;
        const auto under = [&](render::point at) {
            return button_under(s_.painter(0), s_.world().current(), before.width, before.height, at.x, at.y);
        };
        if (e.hover) pointer_.hover(under(*e.hover));
        if (e.pointer_left) pointer_.leave();
        for (const platform::pointer_event& p : e.pointer) {
            if (p.down)
                pointer_.down(under(p.at));
            else if (const std::optional<std::string> clicked = pointer_.up(under(p.at)))
                s_.click(*clicked);
        }
        redraw_ = redraw_ || e.redraw || !(pointer_ == looked);
        if (screen_.follow_screen_size()) redraw_ = true;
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
        if (opt_.clock && !step_once) {  // the steps the wall clock says are due (a second at most at once)
            const std::int64_t due = opt_.clock->frame_at(opt_.clock->now_ms()) - s_.clock_offset();
            steps = std::clamp<std::int64_t>(due - s_.world().frame(), 0, 60);
        } else if (!step_once) {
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
        const render::pointer_state pointer = pointer_.looks(s_.world());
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
            std::fprintf(stderr, "lightshow: reloaded %s\n", s_.build().file.string().c_str());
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
    played_show& s_;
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
    live_pointer pointer_;  // touch and terminals tell no pointer position between presses
    std::optional<build_watch> watch_;
    std::chrono::steady_clock::time_point next_look_ = std::chrono::steady_clock::now();
    bool reload_failed_ = false;
    std::string lights_text_;  // the lights file as last loaded, with --watch
    std::string lost_;         // why the screen went away, when it did
};

}  // namespace

int run_on(platform::screen& screen, played_show& s, const play_options& opt) {
    return play_loop(screen, s, opt).run();
}

}  // namespace app
