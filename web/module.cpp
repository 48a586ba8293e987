// The web page's show: the engine, the components, the painter and the shipped build (embedded
// in the module at /assets) behind a few C functions the page's script calls. The page owns the
// pace, the canvas element and the DOM events, which it hands on as canvas pixels; this file steps
// the show (scripted clicks as `lightshow render --click` takes them, button presses held as the
// window holds them), decides what the pointer lights and clicks as every screen does
// (player/live_pointer.hpp), draws the frame with those looks into a canvas whose pixels the page
// shows as they are, and writes trace lines exactly as `lightshow trace` does.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/build.hpp"
#include "engine/pace.hpp"
#include "files/load.hpp"
#include "picture/canvas.hpp"
#include "picture/overlay.hpp"
#include "picture/painter.hpp"
#include "player/clicks.hpp"
#include "player/components.hpp"
#include "player/cycle.hpp"
#include "player/error_reporter.hpp"
#include "player/headless.hpp"
#include "player/live_clicks.hpp"
#include "player/live_pointer.hpp"
#include "trace/trace_line.hpp"

namespace web {
namespace {

constexpr const char* shipped_build = "/assets/build.json";
constexpr const char* shipped_font = "/assets/fonts/DejaVuSans-Bold.ttf";
constexpr std::int64_t steps_per_second = engine::steps_per_second;

// The running show and what the page reads back from it. Members in construction order: the
// build outlives the show that runs it, the schedule the show that reads it.
struct page_show {
    engine::build build;
    app::click_schedule scripted;  // the page's ?click=OBJECT@FRAME hooks
    app::headless_show show;
    render::painter painter;
    render::canvas canvas;                                      // the last frame drawn, RGBA
    app::error_reporter errors{stderr, 10 * steps_per_second};  // stderr is the browser's console
    app::live_clicks clicks;                                    // the buttons pressed, for the next step
    std::uint64_t drawn = 0;                                    // app::drawn_state() of the frame last drawn
    bool ever_drawn = false;
    bool input = true;  // off for a wallpaper: no button is shown, pressed or found under a point

    page_show(engine::build b, int scene, std::vector<app::scheduled_click> clicks)
        : build(std::move(b)),
          scripted(std::move(clicks)),
          show(build, scene, scripted),
          painter(build, shipped_font) {}

    engine::world& world() { return show.world(); }

    // One frame, the presses taken as they are in every front end (player/live_clicks.hpp).
    void step() {
        clicks.before_step(world());
        show.step();
        errors.after_step(world().current(), world().frame());
    }
};

std::unique_ptr<page_show> running;
std::string message;  // the last failure, for the page to show
std::string text;     // trace lines, a clicked button's name or the button list, handed to the page

// The pointer over the canvas. It outlives a show_start(): a page following a player starts the
// show afresh when the player changes scene, and a press held meanwhile still clicks on release.
app::live_pointer pointer;
bool clicks_to_page = false;  // following a player: a click is the player's, handed to the page

// What a pointer event returns to the page: bit 0, the buttons look different (draw again);
// bit 1, a click for the page to send on (the button's name in show_text()).
constexpr int looks_changed = 1;
constexpr int click_for_page = 2;

// The button under canvas pixel (x, y) of a width x height canvas, or "" (also off the canvas).
std::string button_under(int width, int height, int x, int y) {
    return app::button_under(running->painter, running->world().current(), width, height, x, y);
}

// Whether the page's pointer counts now: a show runs and takes input (a wallpaper takes none).
bool takes_pointer() { return running && running->input; }

}  // namespace
}  // namespace web

extern "C" {

// Loads the shipped build and starts build scene `scene`, with `clicks` the scripted clicks, one
// OBJECT@FRAME per line. 0 when running; 1 with show_message() for a bad scene or click.
EMSCRIPTEN_KEEPALIVE int show_start(int scene, const char* clicks) {
    using namespace web;
    running.reset();
    try {
        std::vector<app::scheduled_click> scripted;
        std::string_view rest = clicks ? clicks : "";
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.empty()) continue;
            app::click_parse parsed = app::parse_click(line);
            if (!parsed.click) {
                message = "click " + std::string(line) + ": " + parsed.error;
                return 1;
            }
            scripted.push_back(std::move(*parsed.click));
        }
        running = std::make_unique<page_show>(engine::load_build(shipped_build, app::components()), scene,
                                              std::move(scripted));
        return 0;
    } catch (const std::exception& e) {
        running.reset();
        message = e.what();
        return 1;
    }
}

// Steps `count` frames; with `trace` set, keeps each frame's trace line for show_text().
// 0 when done, 1 with show_message() (the lines of the frames before stay).
EMSCRIPTEN_KEEPALIVE int show_steps(int count, int trace) {
    using namespace web;
    text.clear();
    if (!running) return 1;
    try {
        for (int i = 0; i < count; ++i) {
            running->step();
            if (trace) trace::append_frame(text, running->world());
        }
        return 0;
    } catch (const std::exception& e) {
        message = e.what();
        return 1;
    }
}

// The page's pointer, in pixels of its width x height canvas, as raw events: moved to (x, y), left
// the canvas, the primary button (or one finger) down or up at (x, y); a release off the canvas
// passes (-1, -1). The pointer's hover, press and click are decided here as on every screen. Each
// returns the bits above; a click is pressed on the show before its next step, or, following a
// player (show_remote), handed to the page.
EMSCRIPTEN_KEEPALIVE int show_pointer_move(int width, int height, int x, int y) {
    using namespace web;
    if (!takes_pointer()) return 0;
    const app::live_pointer before = pointer;
    pointer.hover(button_under(width, height, x, y));
    return pointer == before ? 0 : looks_changed;
}

EMSCRIPTEN_KEEPALIVE int show_pointer_left() {
    using namespace web;
    if (!takes_pointer()) return 0;
    const app::live_pointer before = pointer;
    pointer.leave();
    return pointer == before ? 0 : looks_changed;
}

// A press is where the pointer is, too: a finger tells no place before it lands.
EMSCRIPTEN_KEEPALIVE int show_pointer_down(int width, int height, int x, int y) {
    using namespace web;
    if (!takes_pointer()) return 0;
    const app::live_pointer before = pointer;
    std::string button = button_under(width, height, x, y);
    pointer.hover(button);
    pointer.down(std::move(button));
    return pointer == before ? 0 : looks_changed;
}

EMSCRIPTEN_KEEPALIVE int show_pointer_up(int width, int height, int x, int y) {
    using namespace web;
    if (!takes_pointer()) return 0;
    const app::live_pointer before = pointer;
    const std::string button = button_under(width, height, x, y);
    pointer.hover(button);
    const std::optional<std::string> clicked = pointer.up(button);
    int result = pointer == before ? 0 : looks_changed;
    if (clicked && clicks_to_page) {
        text = *clicked;
        result |= click_for_page;
    } else if (clicked) {
        running->clicks.press(*clicked);
    }
    return result;
}

// `on`: the page follows a player, which takes its clicks (the page sends them there).
// Whether the show's build changes scenes by itself (on unless turned off): the page's step timer
// turns it off to time one scene's own frames, the native figure it is set beside.
EMSCRIPTEN_KEEPALIVE void show_rotation(int on) {
    if (web::running) web::running->show.world().set_rotation(on != 0);
}

EMSCRIPTEN_KEEPALIVE void show_remote(int on) { web::clicks_to_page = on != 0; }

// Draws the current frame on a `width` x `height` RGBA canvas; its pixels, or null with
// show_message(). As the window does for the person using it, the buttons under the pointer are
// lit, and `paused` lays the pause mark over the picture.
EMSCRIPTEN_KEEPALIVE std::uint8_t* show_draw(int width, int height, int paused) {
    using namespace web;
    if (!running) return nullptr;
    try {
        render::canvas& c = running->canvas;
        if (c.width() != width || c.height() != height) c = render::canvas(width, height, render::pixel_format::rgba);
        const render::pointer_state looks = running->input ? pointer.looks(running->world()) : render::pointer_state{};
        running->painter.draw(running->world().current(), c, looks);
        running->drawn = app::drawn_state(running->world().current());
        running->ever_drawn = true;
        if (paused) render::draw_pause_mark(c);
        // The page's canvas is opaque, as a window is: a see-through byte (a button's edge) would
        // have the browser premultiply the colour, so every alpha byte is set opaque here.
        std::uint8_t* p = c.pixels();
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        for (std::size_t i = 0; i < n; ++i) p[4 * i + 3] = 255;
        return p;
    } catch (const std::bad_alloc&) {
        message = "out of memory drawing " + std::to_string(width) + "x" + std::to_string(height) +
                  ": the browser gave the page no more; a smaller window or size needs less";
        return nullptr;
    } catch (const std::exception& e) {
        message = e.what();
        return nullptr;
    }
}

// A wallpaper's show: `on` draws no buttons (as the painter leaves them out for screens that take
// no input) and takes no presses; the scenes rotate as the build says, as they always do here.
EMSCRIPTEN_KEEPALIVE void show_wallpaper(int on) {
    if (!web::running) return;
    web::running->painter.set_buttons_shown(!on);
    web::running->input = !on;
}

// 1 when the current frame would draw a picture other than the one last drawn (its scene, an
// object's active switch, a sprite or a tint changed), else 0. The pointer's events say when its
// looks changed; the pause mark and the canvas size are the page's to compare.
EMSCRIPTEN_KEEPALIVE int show_changed() {
    using namespace web;
    if (!running) return 0;
    return !running->ever_drawn || app::drawn_state(running->world().current()) != running->drawn ? 1 : 0;
}

// The current scene's buttons on a canvas of that size, as JSON: [{"object":N,"rect":[x,y,w,h]}].
EMSCRIPTEN_KEEPALIVE const char* show_buttons(int width, int height) {
    using namespace web;
    text = "[";
    if (running && running->input) {
        for (const app::button_place& b : app::button_places(running->world().current(), width, height)) {
            const render::rect& r = b.rect;
            if (text.size() > 1) text += ',';
            text += "{\"object\":";
            trace::append_json_string(text, b.object->name());
            text += ",\"rect\":[" + std::to_string(r.x) + ',' + std::to_string(r.y) + ',' + std::to_string(r.w) + ',' +
                    std::to_string(r.h) + "]}";
        }
    }
    text += ']';
    return text.c_str();
}

EMSCRIPTEN_KEEPALIVE double show_frame() {
    return web::running ? static_cast<double>(web::running->world().frame()) : 0;
}
EMSCRIPTEN_KEEPALIVE int show_scene() { return web::running ? web::running->world().scene_index() : -1; }
EMSCRIPTEN_KEEPALIVE const char* show_text() { return web::text.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* show_message() { return web::message.c_str(); }

}  // extern "C"
