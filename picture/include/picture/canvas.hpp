// The picture every output shows: a plain block of 32-bit pixels (width, height, the bytes from
// one row to the next, and the order of a pixel's four bytes). The painter draws on it, the file
// writers read it, and each screen driver hands the painter its own memory as one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace render {

// The order of a pixel's four bytes in memory. The fourth byte is alpha; a screen that has no
// alpha (a 24-bit X visual, a window surface with a padding byte) simply ignores it.
enum class pixel_format : std::uint8_t {
    rgba,  // R, G, B, A: what every file output takes
    bgra,  // B, G, R, A: what most screens hold
};

// Where red, green, blue and alpha sit in a pixel of `f`.
struct channel_bytes {
    int red, green, blue, alpha;
};
constexpr channel_bytes bytes_of(pixel_format f) {
    return f == pixel_format::rgba ? channel_bytes{0, 1, 2, 3} : channel_bytes{2, 1, 0, 3};
}
const char* name_of(pixel_format f);

struct point {
    int x = 0;
    int y = 0;
};

struct rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(const rect&, const rect&) = default;
};

// Pixels someone else owns (a canvas, a window's surface), seen as a canvas.
struct canvas_view {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next
    pixel_format format = pixel_format::rgba;

    std::uint8_t* row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * stride; }
};

// A canvas that owns its pixels, rows packed (stride = 4 * width).
class canvas {
public:
    canvas() = default;
    // Throws std::runtime_error for an empty or absurdly large size.
    canvas(int width, int height, pixel_format format = pixel_format::rgba);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    std::ptrdiff_t stride() const noexcept { return static_cast<std::ptrdiff_t>(width_) * 4; }
    pixel_format format() const noexcept { return format_; }
    std::uint8_t* pixels() noexcept { return pixels_.data(); }
    const std::uint8_t* pixels() const noexcept { return pixels_.data(); }
    bool empty() const noexcept { return pixels_.empty(); }

    canvas_view view() const noexcept {
        return {const_cast<std::uint8_t*>(pixels_.data()), width_, height_, stride(), format_};
    }
    operator canvas_view() const noexcept { return view(); }  // NOLINT: a canvas is its view

private:
    std::vector<std::uint8_t> pixels_;
    int width_ = 0;
    int height_ = 0;
    pixel_format format_ = pixel_format::rgba;
};

// `from` copied into a new canvas of format `to` (rows packed), swapping bytes as needed.
canvas converted(const canvas_view& from, pixel_format to);

}  // namespace render
