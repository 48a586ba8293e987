// Marks a screen lays over the show for the person watching it, never part of the show's own
// picture (the headless outputs never draw them).
#pragma once

#include "picture/canvas.hpp"

namespace render {

// A pause mark in the canvas's top-right corner: two light bars on a dark translucent disc,
// sized to the canvas.
void draw_pause_mark(const canvas_view& c);

}  // namespace render
