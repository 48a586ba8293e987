// Draws button pictures pixel by pixel (antialiased from a signed distance to the rounded
// outline) with the label set by our own text rasteriser, composited in straight alpha.
#include "button_image.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace render::detail {
namespace {

struct rgba {
    float r, g, b, a;
};

// Straight-alpha "src over dst".
rgba over(const rgba& s, const rgba& d) {
    const float a = s.a + d.a * (1.0f - s.a);
    if (a <= 0.0f) return {0, 0, 0, 0};
    auto mix = [&](float sc, float dc) { return (sc * s.a + dc * d.a * (1.0f - s.a)) / a; };
    return {mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b), a};
}

// Distance from (x, y) to a rounded rectangle centred in w x h with corner radius r; < 0 inside.
float rounded_distance(float x, float y, float w, float h, float r) {
    const float qx = std::abs(x - w / 2) - (w / 2 - r);
    const float qy = std::abs(y - h / 2) - (h / 2 - r);
    const float ox = std::max(qx, 0.0f);
    const float oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

canvas make_button_image(int width, int height, std::string_view label, label_font& fonts, const rect& part,
                         button_state state) {
    canvas img(part.w, part.h, pixel_format::rgba);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float radius = std::min(w, h) / 2;
    const float rim = std::max(1.0f, h * 0.04f);
    // Idle as drawn in every output; under the pointer lighter with a full rim; pressed, the light
    // falls the other way (darker at the top) and the rim glows.
    rgba top{0.16f, 0.18f, 0.30f, 0.70f};
    rgba bottom{0.06f, 0.07f, 0.14f, 0.70f};
    rgba rim_colour{1.0f, 0.86f, 0.62f, 0.80f};
    if (state == button_state::hover) {
        top = {0.24f, 0.27f, 0.42f, 0.78f};
        bottom = {0.10f, 0.11f, 0.22f, 0.78f};
        rim_colour.a = 1.0f;
    } else if (state == button_state::pressed) {
        top = {0.04f, 0.05f, 0.10f, 0.82f};
        bottom = {0.14f, 0.16f, 0.28f, 0.82f};
        rim_colour = {1.0f, 0.94f, 0.78f, 1.0f};
    }

    // Label coverage, set first so it can be composited pixel by pixel below: as large as reads
    // well, smaller when it would not fit between the rounded ends.
    text_mask text;
    int size = std::min(400, static_cast<int>(std::lround(h * 0.42f)));
    if (!label.empty() && size >= 7 && fonts.ready()) {
        const int room = std::max(1, static_cast<int>(w - h * 0.8f));
        const int tw = fonts.text_width(label, size);
        if (tw > room) size = std::max(7, size * room / tw);
        text = fonts.draw(label, size);
    }
    const int text_x = (width - text.width) / 2;
    const int text_y = (height - text.height) / 2 + (state == button_state::pressed ? std::max(1, height / 40) : 0);
    const rgba ink{1.0f, 0.96f, 0.88f, 1.0f};

    std::uint8_t* pixels = img.pixels();
    for (int y = part.y; y < part.y + part.h; ++y) {
        for (int x = part.x; x < part.x + part.w; ++x) {
            const float d = rounded_distance(x + 0.5f, y + 0.5f, w, h, radius);
            const float inside = std::clamp(0.5f - d, 0.0f, 1.0f);
            const float t = (y + 0.5f) / h;
            rgba px{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                    (top.a + (bottom.a - top.a) * t) * inside};
            const float band = inside * std::clamp(d + rim + 0.5f, 0.0f, 1.0f);
            px = over({rim_colour.r, rim_colour.g, rim_colour.b, rim_colour.a * band}, px);
            const int tx = x - text_x;
            const int ty = y - text_y;
            if (tx >= 0 && ty >= 0 && tx < text.width && ty < text.height)
                px = over({ink.r, ink.g, ink.b, ink.a * text.at(tx, ty) / 255.0f * inside}, px);
            std::uint8_t* o = pixels + (y - part.y) * img.stride() + (x - part.x) * 4;
            o[0] = to_byte(px.r);
            o[1] = to_byte(px.g);
            o[2] = to_byte(px.b);
            o[3] = to_byte(px.a);
        }
    }
    return img;
}

}  // namespace render::detail
