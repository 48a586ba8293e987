// RGBA frames as video takes them: Y'CbCr 4:2:0 in BT.709's limited range, the planes one after
// the other (yuv420p), made on the worker threads so the pipe to ffmpeg carries 1.5 bytes a pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace render::detail {

// Bytes of one yuv420p frame of an even width x height.
constexpr std::size_t yuv420_size(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

// Converts a width x height picture (both even) whose rows of R, G, B, A bytes start `stride`
// bytes apart into `out` (yuv420_size bytes): Y for every pixel, Cb and Cr from the mean of each
// 2x2 block. Alpha is left out.
void rgba_to_yuv420(const std::uint8_t* rgba, int width, int height, std::ptrdiff_t stride, std::uint8_t* out);

}  // namespace render::detail
