// Resizes sprite pictures to the exact pixel size they are drawn at, once per size, so the frame
// itself only copies and blends at 1:1. Filtering happens in premultiplied alpha (no dark fringes).
#pragma once

#include <cstdint>

#include "engine/sprite.hpp"

namespace render::detail {

// Writes `src` resized to `width` x `height` as straight RGBA into `out` (rows `pitch` bytes
// apart): a tent filter as wide as the shrink when shrinking, bilinear when enlarging.
// `turned` turns the picture by half a turn (a negative scale).
void resample(const engine::sprite_asset& src, int width, int height, bool turned, std::uint8_t* out,
              int pitch);

}  // namespace render::detail
