// How the GIF output compares colours: red, green and blue weighted roughly as the eye weighs
// them, the same for the palette's choice (gif_palette.cpp) and for the mix a colour is shown
// with (gif_writer.cpp).
#pragma once

namespace render {

template <class T>
constexpr T weighted_dot(T r1, T g1, T b1, T r2, T g2, T b2) noexcept {
    return 3 * r1 * r2 + 4 * g1 * g2 + 2 * b1 * b2;
}
template <class T>
constexpr T weighted_distance(T dr, T dg, T db) noexcept {  // of a colour difference, squared
    return weighted_dot(dr, dg, db, dr, dg, db);
}

}  // namespace render
