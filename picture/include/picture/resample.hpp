// Resizes sprite pictures to the exact pixel size they are drawn at, once per size, so the frame
// itself only copies and blends at 1:1. Filtering happens in premultiplied alpha (no dark fringes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/canvas.hpp"

#include "engine/sprite.hpp"

namespace render::detail {

// Writes the part `part` (columns part.x .. part.x + part.w - 1, rows likewise) of `src` resized to `width` x `height` as straight RGBA into `out`
// (part.w x part.h pixels, rows `pitch` bytes apart): a tent filter as wide as the shrink when
// shrinking, bilinear when enlarging. `turned` turns the picture by half a turn (a negative
// scale) before the part is taken. Work and memory grow with the part, not the whole.
void resample(const engine::sprite_asset& src, int width, int height, bool turned, const rect& part, std::uint8_t* out,
              int pitch);

// The same, always through the filter: resample() takes a shortcut at the picture's own size that
// gives the same pixels.
void resample_filtered(const engine::sprite_asset& src, int width, int height, bool turned, const rect& part,
                       std::uint8_t* out, int pitch);

// While one of these exists, resample() keeps each picture it makes and hands a copy to every
// painter that asks for the same one again: an export's workers each have a painter that needs
// the same sprites at the same size, and resizing a backdrop takes long and much working memory.
// Resizes are then made one at a time. The sprites must outlive it (it compares them by address).
class shared_resizes {
public:
    shared_resizes();
    ~shared_resizes();  // the last one lets the pictures go
    shared_resizes(const shared_resizes&) = delete;
    shared_resizes& operator=(const shared_resizes&) = delete;
};

// What the resized pictures of a painter may hold at once: past it the least recently drawn go
// first. The shipped show at 1080x1920 holds a few MiB; a build of many sprites drawn huge would
// otherwise keep every size of every one of them.
inline constexpr std::size_t max_resized_bytes = std::size_t{128} << 20;

// The allowance for a canvas of w x h pixels: a scene's pictures drawn at a canvas's size (a
// backdrop, a few large sprites) take a few canvases' worth, and an allowance below that would
// resize them again on every frame. At least max_resized_bytes, so small canvases keep theirs.
inline std::size_t resized_bytes_for(int width, int height) {
    const std::size_t canvas_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    return canvas_bytes > max_resized_bytes / 3 ? 3 * canvas_bytes : max_resized_bytes;
}

// Raises what the pictures kept while a shared_resizes exists may hold to at least `bytes` (a
// painter's allowance for its canvas); back to max_resized_bytes when the last one goes.
void allow_shared_resizes(std::size_t bytes);

}  // namespace render::detail
