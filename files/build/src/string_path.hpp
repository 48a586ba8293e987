// The geometry of a light string laid along a path: the line through the path's points (straight
// or a smooth curve, open or closed), points spaced evenly along its length, and the wire drawn
// under the lights as a sprite. Computed once, when a scene loads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/build.hpp"
#include "engine/component.hpp"

namespace engine::detail {

struct path_spec {
    std::vector<vec2> points;  // at least two (three when closed)
    bool smooth = false;       // a curve through every point rather than straight segments
    bool closed = false;       // the line returns from the last point to the first
};

// The path as a line of straight pieces: its points, or a smooth curve through them sampled
// finely. Closed paths end where they began.
std::vector<vec2> path_line(const path_spec& p);

double line_length(const std::vector<vec2>& line);

// `count` points spaced evenly along the line by length: the first at its start and, on an open
// path, the last at its end; on a closed path the last is one spacing before the start.
std::vector<vec2> spaced_along(const std::vector<vec2>& line, std::int32_t count, bool closed);

// A sprite showing the line `width` reference units wide in `colour`, anti-aliased, one pixel a
// reference unit; `centre` receives where to place it so that it lies under the line.
std::unique_ptr<sprite_asset> draw_wire(const std::vector<vec2>& line, float width, palette_colour colour,
                                        std::string name, vec2& centre);

}  // namespace engine::detail
