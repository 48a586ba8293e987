// The pause mark, drawn pixel by pixel with antialiased edges (coverage from the distance to each
// shape), laid over in straight alpha like the buttons.
#include "picture/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "picture/blend.hpp"

namespace render {

void draw_pause_mark(const canvas_view& c) {
    if (c.width <= 0 || c.height <= 0 || !c.pixels) return;
    const int size = std::clamp(std::min(c.width, c.height) / 10, 12, 96);
    const int margin = std::max(4, size / 4);
    const int left = c.width - margin - size;
    const int top = margin;
    const channel_bytes b = bytes_of(c.format);
    const float r = size / 2.0f;
    const float bar_w = size * 0.09f;  // each bar's half width
    const float bar_h = size * 0.24f;  // half height
    const float gap = size * 0.20f;    // from the centre to each bar's centre line
    for (int y = std::max(top, 0); y < std::min(top + size, c.height); ++y) {
        std::uint8_t* row = c.row(y);
        for (int x = std::max(left, 0); x < std::min(left + size, c.width); ++x) {
            const float dx = x + 0.5f - left - r;
            const float dy = y + 0.5f - top - r;
            const float disc = std::clamp(r - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            if (disc <= 0.0f) continue;
            // Distance inside each bar (a box around (+-gap, 0)).
            const float bx = bar_w - std::abs(std::abs(dx) - gap);
            const float by = bar_h - std::abs(dy);
            const float bar = std::clamp(std::min(bx, by) + 0.5f, 0.0f, 1.0f);
            // Dark disc at 60 %, light bars at 90 % over it, as one straight-alpha pixel.
            const float da = 0.6f * disc;
            const float ba = 0.9f * bar * disc;
            const float a = ba + da * (1.0f - ba);
            const float v = a > 0.0f ? (0.96f * ba + 0.05f * da * (1.0f - ba)) / a : 0.0f;
            std::uint8_t px[4];
            px[b.red] = px[b.green] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
            px[b.blue] = static_cast<std::uint8_t>(std::lround(std::min(1.0f, v * 1.04f) * 255.0f));
            px[b.alpha] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
            detail::over_straight_span(row + x * 4, px, 1, b.alpha);
        }
    }
}

}  // namespace render
