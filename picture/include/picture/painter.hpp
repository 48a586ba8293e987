// Draws a running scene once per frame onto a canvas, by the painter's own pixel loops: the
// background, sprites in draw order, then buttons. Every output (window, PNG, GIF, video,
// terminal) shows this one image, so they all agree pixel for pixel. The painter only reads the
// scene; it never changes a tint or a sprite.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "engine/build.hpp"
#include "engine/scene.hpp"
#include "picture/canvas.hpp"

namespace render {

// The reference-to-canvas transform: where the scene's reference area lands on a canvas of a
// given size (scaled to fit, aspect kept, centred). Everything the painter places (sprites,
// buttons, what a click hits) goes through fit_reference() and place_on_canvas() alone.
// On a canvas wider than tall a scene's landscape layout, where it has one, is fitted instead:
// positions spread across its wider area from the middle column, sizes as they are.
struct fit {
    float scale = 1.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    const engine::landscape_layout* landscape = nullptr;  // the layout in use, or none
    float middle_x = 0.0f;                                // the reference area's middle column
    float landscape_middle_x = 0.0f;                      // where it lies in the landscape area
};
fit fit_reference(const engine::scene_desc& scene, int width, int height);

// The canvas rectangle of `w` x `h` reference units centred on reference point (x, y).
rect place_on_canvas(const fit& f, float x, float y, float w, float h);

// How a button looks: as every output draws it, under a pointer, or held down by one.
enum class button_state : std::uint8_t { idle, hover, pressed };

// Which buttons a pointer is over or holding down (on a screen someone uses; null for none).
struct pointer_state {
    const engine::scene_object* hover = nullptr;
    const engine::scene_object* pressed = nullptr;
};

class painter {
public:
    // Prepares every sprite of the build once (resized pictures are made on first use per
    // canvas). Labels are set in the face of `font_file` (default: the shipped one).
    explicit painter(const engine::build& b, std::filesystem::path font_file = {});
    ~painter();
    painter(const painter&) = delete;
    painter& operator=(const painter&) = delete;

    // The pixel formats draw() takes; a screen driver picks its surface's format from these.
    static std::span<const pixel_format> formats();

    // Draws `s` as it stands onto `target`, straight in its own pixel format (all formats get
    // the same image): background, sprites in draw order, then buttons. A sprite with fewer than
    // half of its visible pixels opaque is a light and is added onto what is under it; any
    // other is blended over. The target's alpha bytes end up opaque where nothing see-through
    // was laid over them. `pointer` lights the buttons it is over or holding down.
    void draw(const engine::scene& s, const canvas_view& target, const pointer_state& pointer = {});

    // Whether draw() lays the buttons over the picture (default yes). Screens that take no input
    // (a wallpaper, a screensaver) and `render --no-buttons` leave them out.
    void set_buttons_shown(bool shown) noexcept { buttons_shown_ = shown; }

    // The active object whose button covers canvas pixel (x, y) of a canvas of that size, or nullptr.
    const engine::scene_object* button_at(const engine::scene& s, int width, int height, int x, int y) const;

    // Where the button of `o` is drawn on a canvas of that size, in canvas pixels.
    static rect button_rect(const engine::scene& s, const engine::scene_object& o, int width, int height);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    bool buttons_shown_ = true;
};

}  // namespace render
