// The value of every controller pixel while the show runs: a light's colour (its sprite's hue
// times its tint, or the lights file's fixed colour) times its shown alpha, then brightness and
// gamma, in the output's colour order. Reads the scene (tints and sprites), never the canvas.
// Everything a frame would otherwise look up is worked out once, when the map is made: each
// pixel's light, each light's object in every scene, each sprite's hue.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/build.hpp"
#include "engine/scene.hpp"
#include "lights/lights_file.hpp"

namespace lights {

// One wire channel: `v` (colour x shown alpha, 0..255) through brightness and gamma, rounded
// half up: round(255 * brightness/100 * (v/255)^gamma), at most 255.
inline std::uint8_t channel_value(double v, double scale /* 255 * brightness/100 */, double gamma) noexcept {
    const double x = scale * (gamma == 1.0 ? v / 255.0 : std::pow(v / 255.0, gamma));
    const double r = std::floor(x + 0.5);
    return r >= 255.0 ? 255 : r <= 0.0 ? 0 : static_cast<std::uint8_t>(r);
}

// The colour a person names a light sprite by, at full strength: the mean of its coloured pixels'
// colours (saturation at least 1/4), each brought to full strength (divided by its brightest
// channel) and weighted by opacity x saturation squared, so a glow's coloured body counts and its
// white core and faint rim do not; then brightened until its brightest channel is 255. A sprite
// whose coloured pixels are under 5% of its opacity is white or grey: white (255, 255, 255). A
// clear or black sprite gives black.
std::array<std::uint8_t, 3> sprite_hue(const engine::sprite_asset& s) noexcept;

class pixel_map {
public:
    // Resolves every range of `f` against every scene of `b`, once: which light each pixel shows,
    // where that light is in each scene, the hue of each sprite a light shows.
    pixel_map(const lights_file& f, const engine::build& b);

    std::size_t channels() const noexcept { return channels_; }  // of all outputs together
    std::size_t outputs() const noexcept { return outputs_.size(); }
    // Where output i's channels lie in the buffer fill() writes: 3 (4 with white) x (its highest
    // pixel + 1).
    std::span<const std::uint8_t> output_channels(std::span<const std::uint8_t> all, std::size_t i) const noexcept {
        return all.subspan(outputs_[i].offset, outputs_[i].size);
    }
    std::size_t lights() const noexcept { return sources_.size(); }  // distinct lights lit (per output)

    // Every output's channels for `s` as it stands into `out` (channels() bytes), in file order.
    // Pixels no range covers and lights the scene lacks are black. Never allocates; one caller
    // at a time (it keeps a frame's light values in the map).
    void fill(const engine::scene& s, std::span<std::uint8_t> out) const noexcept;

private:
    struct output_info {
        std::size_t offset = 0;
        std::size_t size = 0;
        double scale = 255.0;  // 255 x brightness / 100
        double gamma = 1.0;
        std::array<std::uint8_t, 4> order{0, 1, 2, 3};  // wire channel i carries colour order[i] (3: white)
        std::size_t width = 3;                          // channels a pixel: 4 with white
        bool white_min = false;                         // white takes the common part of r, g, b
        std::size_t first_pixel = 0, end_pixel = 0;     // its pixels in pixels_
    };
    // One light of one output with its colour rule: its value is worked out once a frame.
    struct source {
        std::uint32_t output = 0;
        std::uint32_t name = 0;  // in names_
        bool fixed = false;      // the lights file's colour, not the sprite's
        std::array<double, 3> color{0.0, 0.0, 0.0};
    };
    struct placed {  // one pixel: its first channel and the light it shows
        std::uint32_t channel = 0;
        std::uint32_t source = 0;
    };
    static constexpr std::uint32_t none = 0xffffffffu;  // the scene has no object so named
    static constexpr std::uint32_t more = 0x80000000u;  // others share the name: search if inactive

    void read_hues(const engine::build& b);
    std::array<double, 3> hue_of(engine::sprite s) const noexcept;
    void light_values(const engine::scene& s) const noexcept;

    std::vector<output_info> outputs_;
    std::vector<std::string> names_;  // the distinct light names lit, for the rare search by name
    std::vector<source> sources_;
    std::vector<placed> pixels_;          // in file order: later ranges win a shared pixel
    std::vector<std::uint32_t> objects_;  // [scene x names + name]: the first object so named, | more
    std::vector<std::pair<engine::sprite, std::array<double, 3>>> hues_;  // by sprite address
    mutable std::vector<std::array<std::uint8_t, 4>> values_;             // a frame's, per source, in wire order
    std::size_t channels_ = 0;
    std::size_t scenes_ = 0;
};

}  // namespace lights
