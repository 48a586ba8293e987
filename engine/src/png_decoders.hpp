// The PNG decoders behind engine::decode_png: libpng's (native builds) and stb_image's (builds
// without libpng). Both give straight 8-bit RGBA and the same messages; tests compare their pixels.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/build.hpp"

namespace engine::detail {

// Decodes with stb_image; the same contract as engine::decode_png.
std::unique_ptr<sprite_asset> decode_png_stb(std::string_view bytes, const std::string& path,
                                             const std::string& what, std::size_t allowance);

}  // namespace engine::detail
