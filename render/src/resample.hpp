// Resizes sprite pictures to the exact pixel size they are drawn at, once per size, so the frame
// itself only copies and blends at 1:1. Filtering happens in premultiplied alpha (no dark fringes).
#pragma once

#include <cstdint>

#include "render/canvas.hpp"

#include "engine/sprite.hpp"

namespace render::detail {

// Writes the part `part` (columns part.x .. part.x + part.w - 1, rows likewise) of `src` resized to `width` x `height` as straight RGBA into `out`
// (part.w x part.h pixels, rows `pitch` bytes apart): a tent filter as wide as the shrink when
// shrinking, bilinear when enlarging. `turned` turns the picture by half a turn (a negative
// scale) before the part is taken. Work and memory grow with the part, not the whole.
void resample(const engine::sprite_asset& src, int width, int height, bool turned, const rect& part,
              std::uint8_t* out, int pitch);

}  // namespace render::detail
