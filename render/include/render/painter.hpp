// Draws a running scene once per frame onto an RGBA canvas: sprites by the painter's own blending
// loops, buttons by SDL2's software renderer. Every output (window, PNG, GIF, video, terminal)
// shows this one image, so they all agree pixel for pixel. The painter only reads the scene; it
// never changes a tint or a sprite.
#pragma once

#include <memory>

#include <SDL.h>

#include "engine/build.hpp"
#include "engine/scene.hpp"

namespace render {

// An owned SDL surface in SDL_PIXELFORMAT_RGBA32 (bytes R, G, B, A in memory).
struct surface_deleter {
    void operator()(SDL_Surface* s) const noexcept { SDL_FreeSurface(s); }
};
using canvas = std::unique_ptr<SDL_Surface, surface_deleter>;

canvas make_canvas(int width, int height);  // throws std::runtime_error with SDL_GetError()

// Where the scene's reference area lands on a canvas: scaled to fit, aspect kept, centred.
struct fit {
    float scale = 1.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
};
fit fit_reference(const engine::scene_desc& scene, int width, int height);

class painter {
public:
    // Prepares every sprite of the build once (textures are made on first use per canvas).
    explicit painter(const engine::build& b);
    ~painter();
    painter(const painter&) = delete;
    painter& operator=(const painter&) = delete;

    // Draws `s` as it stands onto `target`, straight in its own pixel format (RGBA32, ARGB8888 or
    // XRGB8888 as a window takes it, any 32-bit format with byte-sized channels; all get the same
    // image): background, sprites in draw order, then buttons. A sprite with fewer than half of
    // its visible pixels opaque is a light and is added onto what is under it; any other is
    // blended over. Throws std::runtime_error for another pixel format.
    void draw(const engine::scene& s, SDL_Surface* target);

    // The active object whose button covers canvas pixel (x, y) of a canvas of that size, or nullptr.
    const engine::scene_object* button_at(const engine::scene& s, int width, int height, int x,
                                          int y) const;

    // Where the button of `o` is drawn on a canvas of that size, in canvas pixels.
    static SDL_Rect button_rect(const engine::scene& s, const engine::scene_object& o, int width,
                                int height);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace render
