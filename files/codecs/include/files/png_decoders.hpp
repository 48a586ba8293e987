// Sprite files: checked when a build loads (check_png), decoded when something draws them
// (decode_png, which a checked asset carries for sprite_store::decode_all). Behind them libpng's
// decoder (native builds) and stb_image's (builds without libpng). Both give straight 8-bit RGBA
// and the same messages; tests compare their pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sprite_store.hpp"

namespace engine {

// Checks PNG bytes as far as it can without decoding pixels (signature, header, size limits, every
// chunk whole with a good CRC, image data present, the end chunk last) and returns the asset with
// its size and the bytes to decode later. `what` names the file in messages. Throws load_error,
// also when the pixels would take more than `allowance` bytes.
std::unique_ptr<sprite_asset> check_png(std::string_view bytes, const std::string& path, const std::string& what,
                                        std::size_t allowance = max_sprite_pixel_bytes);

// Decodes PNG bytes; `what` names the file in messages. Throws load_error, also when the pixels
// would take more than `allowance` bytes (checked from the header, before any pixel memory).
std::unique_ptr<sprite_asset> decode_png(std::string_view bytes, const std::string& path, const std::string& what,
                                         std::size_t allowance = max_sprite_pixel_bytes);

}  // namespace engine

namespace engine::detail {

// Decodes with stb_image; the same contract as engine::decode_png.
std::unique_ptr<sprite_asset> decode_png_stb(std::string_view bytes, const std::string& path, const std::string& what,
                                             std::size_t allowance);
// Checks with stb_image's header reader and the chunk walk; the same contract as engine::check_png.
std::unique_ptr<sprite_asset> check_png_stb(std::string_view bytes, const std::string& path, const std::string& what,
                                            std::size_t allowance);

// The CRC-32 of PNG chunks (zlib's where there is zlib); an empty one skips the CRC checks.
using png_crc = std::function<std::uint32_t(const unsigned char*, std::size_t)>;

// What is wrong with the chunks of a PNG file whose signature was checked, or "": each chunk
// whole, its CRC good, image data present, and the end chunk reached.
std::string png_chunk_problem(std::string_view bytes, const png_crc& crc);

}  // namespace engine::detail
