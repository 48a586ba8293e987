// The picture of one on-screen button at one size: a rounded glass pill with a warm rim and its
// label, drawn once per canvas size and then only laid over each frame.
#pragma once

#include <string_view>

#include "picture/canvas.hpp"
#include "picture/font.hpp"
#include "picture/painter.hpp"

namespace render::detail {

// The part `part` of a `width` x `height` straight-alpha RGBA picture of a button labelled
// `label` (no label if `fonts` has no face, or the button is too small to read), as it looks in
// `state`.
canvas make_button_image(int width, int height, std::string_view label, label_font& fonts, const rect& part,
                         button_state state = button_state::idle);

}  // namespace render::detail
