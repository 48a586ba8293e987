// The painter's own pixel loops: for sprites, a light added onto the canvas and a picture laid
// over it, both from premultiplied pixels with the tint applied on the way; for buttons, a
// straight-alpha picture laid over. The sprite loops are written so the compiler turns them into
// vector code: a generic modulating blitter spends several nanoseconds a pixel here.
#pragma once

#include <cstdint>

namespace render::detail {

// The tint of one draw as a factor per byte of a pixel, in the canvas's byte order: byte `alpha`
// gets a / 255, each colour byte c / 255 * a / 255 (the bytes are already clamped tint channels).
// `add` holds them in 8.8 fixed point (256 is 1), `over` in 0.16 (65535 is 1).
struct tint_factors {
    std::uint16_t add[4];
    std::uint16_t over[4];
};
tint_factors make_tint_factors(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, const int byte_of[4]);

// Adds `n` premultiplied pixels `src`, scaled by the tint, onto `dst`, each byte saturating at
// 255; the alpha byte `alpha` of `dst` is left as it is (the canvas stays opaque).
void add_span(std::uint8_t* dst, const std::uint8_t* src, int n, const tint_factors& t, int alpha);

// Lays `n` premultiplied pixels `src`, scaled by the tint, over `dst` ("source over", alpha at
// byte `alpha`, which must be 0 or 3).
void over_span(std::uint8_t* dst, const std::uint8_t* src, int n, const tint_factors& t, int alpha);

// Lays `n` straight-alpha pixels `src` (same byte order as `dst`, alpha at byte `alpha`) over
// `dst`: a clear pixel leaves it, an opaque one replaces it, any other gives each byte
// s * a / 256 + d * (255 - a) / 256, each product rounded down (alpha as if its source were 255).
// The button pictures are laid over with exactly this rounding, which every frame so far used.
void over_straight_span(std::uint8_t* dst, const std::uint8_t* src, int n, int alpha);

}  // namespace render::detail
