// When a long-running show is on: daily windows of local time, each with the scene it starts
// with. Times are the machine's local time zone, daylight-saving changes included: each window's
// start and end happen once a day, at the first instant the clock shows that time or later (a
// start at 02:30 on the night the clock jumps from 02:00 to 03:00 comes at 03:00; an end at 02:30
// on the night it falls back from 03:00 to 02:00 comes once, the first time).
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/build.hpp"

namespace app {

struct schedule_window {
    int on = 0;                // minutes after midnight, local time
    int off = 0;               // the same; before `on`: the window runs past midnight
    std::optional<int> scene;  // the build scene it starts with, if it names one
    // The scenes that take turns in it, in order, and how long each plays; none: the build's.
    std::optional<engine::rotation_plan> rotation;
};

struct schedule {
    std::vector<schedule_window> windows;
};

// Reads a schedule file: {"windows": [{"on": "17:30", "off": "23:00", "scene": "tree",
// "rotation": {"scenes": ["tree", "house"], "cycles": 2}}, ...]} (a rotation's stay is "cycles" or
// "seconds", else `build_stay`, the build's own). `scenes` are the build's scene names (a scene is
// named or given by index). A window with a rotation and no scene starts with the rotation's
// first. Throws engine::load_error naming the file, the place in it and the value.
schedule load_schedule(const std::filesystem::path& file, const std::vector<std::string>& scenes,
                       const std::optional<engine::scene_stay>& build_stay = std::nullopt);

struct schedule_state {
    bool on = false;
    const schedule_window* window = nullptr;  // the window on at `t`, or null
    std::time_t since = 0;                    // when the last start or end happened
};

// Whether the show is on at instant `t`: the latest start or end at or before t decides.
schedule_state schedule_at(const schedule& s, std::time_t t);

}  // namespace app
