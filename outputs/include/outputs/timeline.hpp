// The timeline picture: the whole show at a glance. For every light chain a band with one row
// per light and one column per frame, each cell the light's alpha as shown, a strip above it
// coloured by the chain's phase, and tick marks where the phase changes. Chains are found
// generically: a component that reports its cycle phase and whose needs name its lights.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/registry.hpp"
#include "engine/scene.hpp"
#include "picture/canvas.hpp"

namespace render {
namespace detail {
class timeline_pen;  // the labels' face at the timeline's sizes
}

// A chain's phase in one frame, as the component reports it.
enum class chain_phase : std::uint8_t { absent, none, forward, backward, even_flash, odd_flash };

class timeline {
public:
    // Adds a column: every chain's lights and phase after the step of `frame` (frames in order).
    void record(engine::scene& s, std::int64_t frame);

    std::size_t bands() const noexcept { return bands_.size(); }  // chains met so far
    std::int64_t frames() const noexcept { return frames_; }      // columns recorded
    int lights(std::size_t band) const { return static_cast<int>(bands_[band].lights.size()); }
    float alpha(std::size_t band, int light, std::int64_t column) const;  // NaN: light missing
    chain_phase phase(std::size_t band, std::int64_t column) const;

    // Draws the picture (RGBA). Labels are set in the shipped face; without it they are left out
    // (said once on stderr).
    canvas draw() const;
    rect cell(std::size_t band, int light, std::int64_t column) const;  // where draw() puts it

private:
    struct band {
        std::string object, type, scene;
        std::vector<std::string> lights;  // light names, row order
        std::vector<float> alpha;         // column-major: frames x lights, NaN missing or absent
        std::vector<chain_phase> phases;  // per column
    };
    struct layout;
    layout measure() const;
    bool draw_title_and_legend(const canvas& pic, const detail::timeline_pen& pen) const;  // several scenes?
    void draw_band(const canvas& pic, const detail::timeline_pen& pen, const layout& l, std::size_t band,
                   std::int64_t strip, bool several_scenes) const;  // labels, phase strip and cells
    void draw_axis(const canvas& pic, const detail::timeline_pen& pen, const layout& l, std::int64_t strip) const;

    std::vector<band> bands_;
    std::map<std::tuple<int, std::size_t, std::size_t>, std::size_t> index_;  // (scene, object, component)
    std::int64_t first_frame_ = 0;
    std::int64_t frames_ = 0;
};

}  // namespace render
