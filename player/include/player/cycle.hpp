// The show's cycle as it is drawn: how many frames pass before the picture repeats, found by
// running the show headless, so a looping file (GIF, video) can hold exactly one seamless cycle.
#pragma once

#include <cstdint>

#include "engine/build.hpp"
#include "engine/scene.hpp"
#include "player/clicks.hpp"

namespace app {

// A hash of everything in a scene that changes what the painter draws from frame to frame: the
// scene's build index and, for every object in order, its active switch and its renderer's sprite
// and tint as shown (each channel clamped to 0..1). Positions, sizes and buttons are fixed.
std::uint64_t drawn_state(const engine::scene& s) noexcept;

struct show_cycle {
    std::int64_t first_frame = 1;  // frame whose picture starts the cycle
    std::int64_t length = 0;       // frames in one cycle: frame first + length looks like first
};

// The longest cycle --cycle looks for, in every output: room for scenes that mix chains of
// different lengths (474 and 502 frames give 118974).
inline constexpr std::int64_t longest_cycle = 200000;

// Runs the show headless from build scene `scene` with `clicks` and finds its drawn cycle: the
// smallest P such that, from frame base + P on, every frame looks like the frame P later, checked
// over P + 1024 frames, where `base` is the first frame after the last click (1 without clicks).
// The cycle starts at `base` when the show repeats from there already, else at base + P. Throws
// std::runtime_error when no cycle of at most `max_length` frames shows up.
show_cycle find_cycle(const engine::build& b, int scene, const click_schedule& clicks, std::int64_t max_length);

}  // namespace app
