// The subcommands of `lightshow`. Each `add_*` declares its options on the root parser and, when
// chosen, leaves the work to run in `command`; main runs it and turns errors into exit codes.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <CLI/CLI.hpp>

#include "app/components.hpp"
#include "engine/build.hpp"

namespace app {

// Whole numbers from 0 to `max`; unlike CLI11's NonNegativeNumber its message shows the bound.
inline CLI::Range non_negative(std::int64_t max = std::numeric_limits<int>::max()) {
    return CLI::Range(std::int64_t{0}, max);
}

// The build a `--build` option names, or the shipped one when it is empty. Throws load_error.
inline engine::build load_build_option(const std::string& path) {
    return engine::load_build(path.empty() ? engine::default_build_file() : std::filesystem::path(path),
                              components());
}

// What main runs once the command line is parsed; returns the exit code.
using command = std::function<int()>;

void add_play_command(CLI::App& root, command& chosen);   // the show in a window or terminal
void add_trace_command(CLI::App& root, command& chosen);  // per-frame state as JSON Lines
void add_check_command(CLI::App& root, command& chosen);  // validate a build and its scenes
void add_render_command(CLI::App& root, command& chosen);    // PNG, GIF or video files, headless
void add_timeline_command(CLI::App& root, command& chosen);  // the whole run as one picture

}  // namespace app
