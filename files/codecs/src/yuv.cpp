// BT.709 in 16-bit fixed point: Y' = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B), and Cb, Cr
// scaled into 16..240 around 128. The chroma weights of each row sum to zero, so greys have no
// colour at all.
#include "files/yuv.hpp"

namespace render::detail {
namespace {

constexpr int yr = 11966, yg = 40254, yb = 4064;    // sum 56284 = 219/255 * 65536
constexpr int ur = -6596, ug = -22189, ub = 28785;  // Cb
constexpr int vr = 28785, vg = -26145, vb = -2640;  // Cr

inline std::uint8_t luma(const std::uint8_t* p) noexcept {
    return static_cast<std::uint8_t>((yr * p[0] + yg * p[1] + yb * p[2] + (16 << 16) + (1 << 15)) >> 16);
}

}  // namespace

void rgba_to_yuv420(const std::uint8_t* rgba, int width, int height, std::ptrdiff_t stride, std::uint8_t* out) {
    const std::size_t w = static_cast<std::size_t>(width);
    std::uint8_t* y_plane = out;
    std::uint8_t* u_plane = out + w * static_cast<std::size_t>(height);
    std::uint8_t* v_plane = u_plane + (w / 2) * static_cast<std::size_t>(height / 2);
    for (int y = 0; y < height; y += 2) {
        const std::uint8_t* top = rgba + static_cast<std::ptrdiff_t>(y) * stride;
        const std::uint8_t* bottom = top + stride;
        std::uint8_t* y0 = y_plane + static_cast<std::size_t>(y) * w;
        std::uint8_t* y1 = y0 + w;
        std::uint8_t* u = u_plane + static_cast<std::size_t>(y / 2) * (w / 2);
        std::uint8_t* v = v_plane + static_cast<std::size_t>(y / 2) * (w / 2);
        for (std::size_t x = 0; x < w; x += 2) {
            const std::uint8_t* a = top + x * 4;
            const std::uint8_t* b = bottom + x * 4;
            y0[x] = luma(a);
            y0[x + 1] = luma(a + 4);
            y1[x] = luma(b);
            y1[x + 1] = luma(b + 4);
            const int r = a[0] + a[4] + b[0] + b[4];
            const int g = a[1] + a[5] + b[1] + b[5];
            const int bl = a[2] + a[6] + b[2] + b[6];
            // The sum of four pixels is four times their mean: two more bits to shift out.
            u[x / 2] = static_cast<std::uint8_t>((ur * r + ug * g + ub * bl + (128 << 18) + (1 << 17)) >> 18);
            v[x / 2] = static_cast<std::uint8_t>((vr * r + vg * g + vb * bl + (128 << 18) + (1 << 17)) >> 18);
        }
    }
}

}  // namespace render::detail
