// The web page's show: the engine, the components and the shipped build (embedded in the module
// at /assets) behind a few C functions the page's script calls. The page owns the pace, the
// canvas element and the input events; this file steps the world, holds clicks and writes
// trace lines exactly as `lightshow trace` does.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/components.hpp"
#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "trace/trace_line.hpp"

namespace web {
namespace {

constexpr const char* shipped_build = "/assets/build.json";

// The running show and what the page reads back from it.
struct page_show {
    engine::build build;
    engine::world world;
    std::vector<std::string> held;  // clicked buttons, by object name, for the next step
    bool clicked_last_step = false;

    explicit page_show(engine::build b) : build(std::move(b)), world(build) {}

    // One frame. A click made while a scene load is pending would land on the scene being
    // loaded, so clicks wait a step after a step that dispatched some (as the window does).
    void step() {
        if (!held.empty() && !clicked_last_step) {
            for (const std::string& name : held)
                if (world.find_button(name)) world.queue_click(name);
            held.clear();
            clicked_last_step = true;
        } else {
            clicked_last_step = false;
        }
        world.step();
    }
};

std::unique_ptr<page_show> show;
std::string message;  // the last failure, for the page to show
std::string text;     // trace lines handed to the page

}  // namespace
}  // namespace web

extern "C" {

// Loads the shipped build and starts build scene `scene`; 0 when running, 1 with show_message().
EMSCRIPTEN_KEEPALIVE int show_start(int scene) {
    using namespace web;
    try {
        show.reset();
        show = std::make_unique<page_show>(engine::load_build(shipped_build, app::components()));
        show->world.start(scene);
        return 0;
    } catch (const std::exception& e) {
        show.reset();
        message = e.what();
        return 1;
    }
}

// Steps `count` frames; with `trace` set, keeps each frame's trace line for show_text().
// 0 when done, 1 with show_message() (the lines of the frames before stay).
EMSCRIPTEN_KEEPALIVE int show_steps(int count, int trace) {
    using namespace web;
    text.clear();
    if (!show) return 1;
    try {
        for (int i = 0; i < count; ++i) {
            show->step();
            if (trace) trace::append_frame(text, show->world);
        }
        return 0;
    } catch (const std::exception& e) {
        message = e.what();
        return 1;
    }
}

// Clicks the button of object `name` (as a button press does) before the next step.
EMSCRIPTEN_KEEPALIVE void show_click(const char* name) {
    if (web::show && name) web::show->held.emplace_back(name);
}

EMSCRIPTEN_KEEPALIVE double show_frame() { return web::show ? static_cast<double>(web::show->world.frame()) : 0; }
EMSCRIPTEN_KEEPALIVE int show_scene() { return web::show ? web::show->world.scene_index() : -1; }
EMSCRIPTEN_KEEPALIVE const char* show_text() { return web::text.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* show_message() { return web::message.c_str(); }

}  // extern "C"
