// The pointer over a running show's canvas (a window's mouse, a terminal's mouse reports, a finger
// on the web page): which button is under it, how the buttons look while it hovers or holds one
// down, and where each button sits for screens and pages that label them themselves. Every front
// end walks from a canvas pixel to a button this way, so a click goes screen -> player -> engine.
// Needs the painter (picture/) for the buttons' places on a canvas of a given size.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene.hpp"
#include "engine/world.hpp"
#include "picture/painter.hpp"

namespace app {

// The name of the active object whose button covers canvas pixel (x, y) of a canvas of that
// size, or empty.
inline std::string button_under(const render::painter& painter, const engine::scene& scene, int width, int height,
                                int x, int y) {
    const engine::scene_object* o = painter.button_at(scene, width, height, x, y);
    return o ? o->name() : std::string();
}

// An active button of the scene and where it is drawn on a canvas of the size asked for.
struct button_place {
    const engine::scene_object* object;
    render::rect rect;
};

// The buttons shown now, in the scene's object order.
inline std::vector<button_place> button_places(const engine::scene& scene, int width, int height) {
    std::vector<button_place> places;
    for (const engine::scene_object& o : scene.objects())
        if (o.active() && o.button()) places.push_back({&o, render::painter::button_rect(scene, o, width, height)});
    return places;
}

// One pointer's hover and press, by the buttons' object names. A click is a press and a release
// on the same button; a press dragged off its button and released elsewhere clicks nothing.
class live_pointer {
public:
    // The pointer is over `button` now (empty: over no button).
    void hover(std::string button) {
        hover_known_ = true;
        hovered_ = std::move(button);
    }
    // The pointer left the canvas.
    void leave() noexcept { hovered_.clear(); }
    // A press on `button` (empty: on no button).
    void down(std::string button) { pressed_ = std::move(button); }
    // A release over `button`: the button clicked, if the press began on it.
    std::optional<std::string> up(const std::string& button) {
        std::optional<std::string> clicked;
        if (!pressed_.empty() && button == pressed_) clicked = pressed_;
        pressed_.clear();
        return clicked;
    }

    // The buttons lit: the one held down while the pointer is still over it (or while its place
    // is not known, as on screens that report no motion), else the one hovered.
    render::pointer_state looks(engine::world& world) const {
        render::pointer_state pointer;
        if (!pressed_.empty() && (!hover_known_ || hovered_ == pressed_))
            pointer.pressed = world.find_button(pressed_);
        else if (!hovered_.empty())
            pointer.hover = world.find_button(hovered_);
        return pointer;
    }

    // Compared before and after a screen's events, to know whether the buttons may look different
    // (learning where the pointer is can unlight a button held down on a screen that told no place).
    bool operator==(const live_pointer&) const = default;

private:
    std::string hovered_;
    std::string pressed_;
    bool hover_known_ = false;
};

}  // namespace app
