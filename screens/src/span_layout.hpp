// One picture across several outputs: the bounding box of where they lie in the desktop, and the
// part of the picture that falls on each. Pure arithmetic on rectangles and rows of 4-byte pixels,
// so the layout can be checked without a compositor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform {

// An output's place in the desktop, in surface units (the compositor's logical pixels).
struct output_place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
};

// The picture across them: their bounding box, drawn at the largest of their scales (an output of
// a smaller scale is shrunk by the compositor). Its size is kept to what a buffer may hold.
struct span_box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
    bool operator==(const span_box&) const = default;
};

inline span_box bounding_box(std::span<const output_place> places, int largest = 16384) {
    span_box b;
    if (places.empty()) return b;
    int right = places[0].x + places[0].width, bottom = places[0].y + places[0].height;
    b.x = places[0].x;
    b.y = places[0].y;
    for (const output_place& p : places) {
        b.x = std::min(b.x, p.x);
        b.y = std::min(b.y, p.y);
        right = std::max(right, p.x + p.width);
        bottom = std::max(bottom, p.y + p.height);
        b.scale = std::max(b.scale, p.scale);
    }
    b.width = std::min(right - b.x, largest / b.scale);
    b.height = std::min(bottom - b.y, largest / b.scale);
    return b;
}

// The part of `picture` (the box's size times its scale, tightly packed) that falls on the output
// at `p`, into its buffer of to_width x to_height pixels; what lies past the picture is black.
inline void copy_part(const std::uint8_t* picture, const span_box& box, const output_place& p, std::uint8_t* to,
                      int to_width, int to_height) {
    const int s = box.scale;
    const std::ptrdiff_t from_pitch = static_cast<std::ptrdiff_t>(box.width) * s * 4;
    const std::ptrdiff_t to_pitch = static_cast<std::ptrdiff_t>(to_width) * 4;
    const int dx = (p.x - box.x) * s, dy = (p.y - box.y) * s;
    const int w = std::clamp(box.width * s - dx, 0, to_width);
    const int h = std::clamp(box.height * s - dy, 0, to_height);
    for (int row = 0; row < h; ++row) {
        std::uint8_t* line = to + row * to_pitch;
        std::memcpy(line, picture + (dy + row) * from_pitch + static_cast<std::ptrdiff_t>(dx) * 4,
                    static_cast<std::size_t>(w) * 4);
        std::memset(line + static_cast<std::ptrdiff_t>(w) * 4, 0, static_cast<std::size_t>(to_width - w) * 4);
    }
    std::memset(to + h * to_pitch, 0, static_cast<std::size_t>(to_pitch) * static_cast<std::size_t>(to_height - h));
}

}  // namespace platform
