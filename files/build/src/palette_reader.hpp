// Colours as scene files name them: `#rrggbb` or [r, g, b] (whole numbers 0 to 255), and a
// palette, which is one such colour or a list of them.
#pragma once

#include <string>
#include <vector>

#include "engine/component.hpp"
#include "files/json_reader.hpp"

namespace engine::detail {

palette_colour read_colour(const json::reader& in, const json::document& v, const std::string& path);
std::vector<palette_colour> read_palette(const json::reader& in, const json::document& v, const std::string& path);

}  // namespace engine::detail
