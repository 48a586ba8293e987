// Sprites and sprite renderers: what a scene object shows. Sprite assets are shared, immutable once
// decoded, by every renderer that shows them (sprite_store.hpp holds them and has them decoded); a renderer
// holds a sprite and a tint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class scene_object;

// A picture. Pixels are straight (not premultiplied) RGBA, 8 bits a channel, row-major.
struct sprite_asset {
    // Relative to the build folder: as written in the scene file, or led by the folder it was found in.
    std::string path;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes once decoded; empty before
    // The same picture made larger, for drawing it sharply at more than its size: each a whole
    // multiple of this size, smallest first (found beside the file as name@2x.png, name@4x.png).
    std::vector<const sprite_asset*> larger;
    bool on_demand = false;  // a larger copy: decoded only when something draws from it
    // Until decoded: the checked PNG file (or what a drawn sprite, a string's wire, is drawn from),
    // where it was named (for a message if it fails), and the decoder of the reader that checked it
    // (files/png_decoders.hpp) or the drawer of the picture, which sprite_store calls.
    std::string png;
    std::string named_at;
    std::unique_ptr<sprite_asset> (*decode)(std::string_view bytes, const std::string& path, const std::string& what,
                                            std::size_t allowance) = nullptr;
};

// Sprite handle: shared, immutable, or nullptr for "no sprite". Assets live as long as their build.
using sprite = const sprite_asset*;

// A tint colour, four 32-bit floats stored exactly as written; how they are shown is the
// renderer's matter (channels are clamped to 0..1 only when drawn).
struct color {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;
    friend bool operator==(const color&, const color&) = default;
};

// A tint channel as it is drawn: clamped to 0..1, NaN as 0, -0 as 0. Everything that shows or
// compares what is drawn (the painter, the cycle finder, the timeline) goes through this.
constexpr float shown_channel(float v) noexcept { return !(v > 0.0f) ? 0.0f : (v >= 1.0f ? 1.0f : v); }

class sprite_renderer {
public:
    explicit sprite_renderer(scene_object& owner, engine::sprite s = nullptr, color tint = {}, int order = 0) noexcept
        : owner_(&owner), sprite_(s), color_(tint), order_(order) {}

    engine::sprite sprite() const noexcept { return sprite_; }   // the sprite shown, or nullptr
    void set_sprite(engine::sprite s) noexcept { sprite_ = s; }  // show another sprite (or none)
    const color& tint() const noexcept { return color_; }        // the tint as last written
    void set_tint(const color& c) noexcept { color_ = c; }       // stored unchanged, unclamped
    int order() const noexcept { return order_; }                // draw order, higher on top
    scene_object& owner() const noexcept { return *owner_; }     // the object that carries it

private:
    scene_object* owner_;
    engine::sprite sprite_;
    color color_;
    int order_;
};

}  // namespace engine
