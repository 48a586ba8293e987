// The subcommands of `lightshow`. Each `add_*` declares its options on the root parser and, when
// chosen, leaves the work to run in `command`; main runs it and turns errors into exit codes.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "engine/build.hpp"
#include "files/load.hpp"
#include "files/quote.hpp"
#include "outputs/outputs.hpp"
#include "player/clicks.hpp"
#include "player/components.hpp"

namespace app {

// The whole program: its command line in, its exit status out (main.cpp; the Windows screensaver).
int lightshow_main(int argc, char** argv);

// Whole numbers from `min` to `max`, read exactly (no rounding, no wrap-around of a huge value);
// a bad one is quoted as written with what was expected: `expected a whole number from 1 to
// 100000000, got "abc"`.
inline CLI::Validator whole_number(std::int64_t min, std::int64_t max) {
    const std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            std::int64_t v = 0;
            const char* first = text.data();
            const char* last = first + text.size();
            if (first != last && *first == '+') ++first;
            const auto [end, ec] = std::from_chars(first, last, v);
            if (first == last || ec != std::errc{} || end != last || v < min || v > max)
                return "expected a whole number " + range + ", got " + engine::in_quotes(text);
            return {};
        },
        "INT in [" + std::to_string(min) + " - " + std::to_string(max) + "]");
}

// Whole numbers from 0 to `max`.
inline CLI::Validator non_negative(std::int64_t max = std::numeric_limits<int>::max()) { return whole_number(0, max); }

// The build a `--build` option names, or the shipped one when it is empty. Throws load_error.
inline engine::build load_build_option(const std::string& path) {
    return engine::load_build(path.empty() ? engine::default_build_file() : std::filesystem::path(path), components());
}

// The build file a command plays: FILE or --build (a usage_error when both are given), else a
// build.json in the working folder, else the shipped build.
std::filesystem::path chosen_build_file(const std::string& file, const std::string& build);

// Loads the chosen build file, a build or a scene on its own (which then plays as a build of that
// one scene); with `rotate` false, its scenes never change by themselves. Throws load_error.
engine::build load_chosen_build(const std::string& file, const std::string& build, bool rotate = true);

// Which build plays, for the person watching: "shipped build", or the build (or scene) file's
// absolute path.
std::string build_shown(const engine::build& b);

// Reads "WxH" (or "WXH") with both sides 1 to 16384 into w and h; returns an error message, or ""
// when good.
inline std::string parse_size(const std::string& text, int& w, int& h) {
    const auto x = text.find_first_of("xX");
    const auto number = [](std::string_view s, int& v) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc{} && end == s.data() + s.size() && v >= 1 && v <= 16384;
    };
    if (x == std::string::npos || !number(std::string_view(text).substr(0, x), w) ||
        !number(std::string_view(text).substr(x + 1), h))
        return engine::in_quotes(text) + " is not WxH with both sides from 1 to 16384, e.g. 540x960";
    return {};
}

// Which show a command runs: the build, its first scene and the clicks scripted into it.
// The scene a command starts with, as --scene gives it: a build index, or a scene's name that
// check_scene_option turns into one once the build is known.
struct scene_choice {
    // The build index: as given, or the named scene's once check_scene_option has found it (so
    // options passed on as const still carry it).
    mutable int index = 0;
    std::string name;  // empty: `index` as given
    operator int() const noexcept { return index; }
};

struct show_options {
    std::string file;                 // the build or scene file given as FILE
    std::string build;                // --build; both empty: ./build.json, else the shipped build
    bool no_rotate = false;           // --no-rotate: scene by scene, as a build without rotation
    scene_choice scene;               // the first scene
    std::vector<std::string> clicks;  // OBJECT@FRAME texts, checked by parse_click
    bool strict = false;              // a problem the components meet fails the run
};

// The --scene a command starts with must be one of the build's: else a usage_error (exit 2).
void check_scene_option(const engine::build& b, const scene_choice& scene);
// A --click on an object no scene of the build has is a bad command line (a usage_error naming
// the nearest object with a button); one the scene shown at its frame lacks, or without a
// button, is found only as the show runs.
void check_click_objects(const engine::build& b, const std::vector<std::string>& clicks);

// The options that name the show, declared once for every command that takes them.
void add_build_option(CLI::App& sub, std::string& build);                // --build FILE
void add_scene_option(CLI::App& sub, scene_choice& scene);               // --scene N|NAME
void add_click_option(CLI::App& sub, std::vector<std::string>& clicks);  // --click OBJECT@FRAME
void add_show_options(CLI::App& sub, show_options& opt);                 // FILE, the three, --strict, --no-rotate
void add_file_argument(CLI::App& sub, std::string& file);                // FILE, a build or a scene
void add_no_rotate_option(CLI::App& sub, bool& no_rotate);               // --no-rotate
engine::build load_show_build(const show_options& opt);                  // the build opt names

// Says on stderr which clicks fall after `last_frame`, the run's last frame: they never happen.
void warn_late_clicks(const click_schedule& clicks, std::int64_t last_frame);

// Standard output is checked at every write: a full disk or a closed pipe is a failure (exit 1),
// never a trace or a list cut short with exit 0.
struct stdout_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void write_stdout(std::string_view bytes);  // all of it, or throws stdout_error with the reason
void flush_stdout();                        // throws stdout_error when what is held cannot go out
bool close_stdout() noexcept;               // flushes and closes; false (said on stderr) on failure

// Before `render` or `timeline` makes a frame: a signal from now on takes back every file the run
// made; --out may not be one of the build's files; and --out must be writable (else throws).
// `numbered`: --out may be a numbered-frame pattern.
// A single file's missing folders are made here (numbered frames' by their writer): keep() the
// returned folders once the run is complete, or they go again.
std::unique_ptr<render::made_folders> guard_outputs(const engine::build& b, const std::string& out, bool numbered,
                                                    const std::string& lights = {});

// What main runs once the command line is parsed; returns the exit code.
using command = std::function<int()>;

void add_play_command(CLI::App& root, command& chosen);      // the show in a window or terminal
void add_serve_command(CLI::App& root, command& chosen);     // the show under remote control
void add_trace_command(CLI::App& root, command& chosen);     // per-frame state as JSON Lines
void add_check_command(CLI::App& root, command& chosen);     // validate a build and its scenes
void add_render_command(CLI::App& root, command& chosen);    // PNG, GIF or video files, headless
void add_timeline_command(CLI::App& root, command& chosen);  // the whole run as one picture
void add_new_command(CLI::App& root, command& chosen);       // a small build to start from
void add_lights_command(CLI::App& root, command& chosen);    // what a lights file sends where
void add_scenes_command(CLI::App& root, command& chosen);    // what a build holds, scene by scene

}  // namespace app
