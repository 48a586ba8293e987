// The value of every controller pixel while the show runs: a light's shown alpha times its LED
// colour, then brightness and gamma, in the output's colour order. Reads the scene (tints), never
// the canvas; everything it looks up again per frame was prepared when it was made.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

// The colour a person sees of a light sprite on a dark screen: the mean of its pixels' colours,
// each weighted by its alpha (how much of it shows), rounded. Black for a fully clear sprite.
std::array<std::uint8_t, 3> sprite_color(const engine::sprite_asset& s) noexcept;

class pixel_map {
public:
    // Resolves every range of `f` against every scene of `b`: light names composed and "sprite"
    // colours computed once, here.
    pixel_map(const lights_file& f, const engine::build& b);

    std::size_t channels() const noexcept { return channels_; }  // of all outputs together
    std::size_t outputs() const noexcept { return outputs_.size(); }
    // Where output i's channels lie in the buffer fill() writes: 3 x (its highest pixel + 1).
    std::span<const std::uint8_t> output_channels(std::span<const std::uint8_t> all, std::size_t i) const noexcept {
        return all.subspan(outputs_[i].offset, outputs_[i].size);
    }

    // Every output's channels for `s` as it stands into `out` (channels() bytes), in file order.
    // Pixels no range covers and lights the scene lacks are black. Never allocates.
    void fill(const engine::scene& s, std::span<std::uint8_t> out) const noexcept;

private:
    struct output_info {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    struct light {
        std::string name;         // composed once
        std::size_t channel = 0;  // first of its three in the buffer
        double scale = 255.0;     // 255 x brightness / 100
        double gamma = 1.0;
        std::array<std::uint8_t, 3> order{0, 1, 2};
    };
    std::vector<output_info> outputs_;
    std::vector<light> lights_;                  // in file order: later ranges win a shared pixel
    std::vector<std::array<double, 3>> colors_;  // [scene x lights + i]: the LED colour there
    std::size_t channels_ = 0;
    std::size_t scenes_ = 0;
};

}  // namespace lights
