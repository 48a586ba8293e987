// The plain canvas: allocation with a size check, and conversion between the two byte orders.
#include "picture/canvas.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace render {

const char* name_of(pixel_format f) { return f == pixel_format::rgba ? "RGBA" : "BGRA"; }

canvas::canvas(int width, int height, pixel_format format) : width_(width), height_(height), format_(format) {
    // 2^28 pixels (1 GiB) is far past any screen or export; beyond it a size is a mistake.
    constexpr long long limit = 1LL << 28;
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > limit)
        throw std::runtime_error("cannot make a canvas of " + std::to_string(width) + "x" + std::to_string(height) +
                                 " pixels");
    pixels_.resize(static_cast<std::size_t>(width) * height * 4);
}

canvas converted(const canvas_view& from, pixel_format to) {
    canvas out(from.width, from.height, to);
    const channel_bytes f = bytes_of(from.format);
    const channel_bytes t = bytes_of(to);
    for (int y = 0; y < from.height; ++y) {
        const std::uint8_t* s = from.row(y);
        std::uint8_t* d = out.pixels() + y * out.stride();
        if (from.format == to) {
            std::memcpy(d, s, static_cast<std::size_t>(from.width) * 4);
            continue;
        }
        for (int x = 0; x < from.width; ++x, s += 4, d += 4) {
            d[t.red] = s[f.red];
            d[t.green] = s[f.green];
            d[t.blue] = s[f.blue];
            d[t.alpha] = s[f.alpha];
        }
    }
    return out;
}

}  // namespace render
