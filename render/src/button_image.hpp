// The picture of one on-screen button at one size: a rounded glass pill with a warm rim and its
// label, drawn once per canvas size and then only copied onto each frame.
#pragma once

#include <string_view>

#include "font.hpp"
#include "render/painter.hpp"

namespace render::detail {

// The part `part` of a `width` x `height` RGBA32 picture of a button labelled `label` (no label
// if `fonts` has no face, or the button is too small to read).
canvas make_button_image(int width, int height, std::string_view label, label_font& fonts, const SDL_Rect& part);

}  // namespace render::detail
