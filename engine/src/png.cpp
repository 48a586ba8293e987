// Decoding of sprite PNGs into straight 8-bit RGBA with libpng's simplified API. The header is
// read and its size checked before any pixel memory is taken; every failure is a load_error.
// Builds without libpng (LIGHTSHOW_PNG_STB, the WebAssembly page) decode with png_stb.cpp.
#if LIGHTSHOW_PNG_STB

#include "png_decoders.hpp"

namespace engine {

std::unique_ptr<sprite_asset> decode_png(std::string_view bytes, const std::string& path,
                                         const std::string& what, std::size_t allowance) {
    return detail::decode_png_stb(bytes, path, what, allowance);
}

}  // namespace engine

#else

#include <png.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "png_decoders.hpp"
#include "engine/quote.hpp"

namespace engine {
namespace {

// Sprites are small pictures; anything larger per side is a broken or hostile file.
constexpr png_uint_32 max_side = 8192;

// Frees libpng's state on every way out, also after libpng freed it itself (that is harmless).
struct image_guard {
    png_image& image;
    ~image_guard() { png_image_free(&image); }
};

std::string libpng_reason(const png_image& image) {
    std::string m(image.message, strnlen(image.message, sizeof image.message));
    if (m.empty()) return "unknown libpng error";
    return escaped(lower_first(std::move(m)));
}

}  // namespace

std::unique_ptr<sprite_asset> decode_png(std::string_view bytes, const std::string& path,
                                         const std::string& what, std::size_t allowance) {
    const auto fail = [&](const std::string& problem) -> load_error {
        return load_error(what + ": " + problem);
    };
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < sizeof signature || std::memcmp(bytes.data(), signature, sizeof signature) != 0)
        throw fail("not a PNG file " + in_quotes(path));

    // libpng's simplified reader scales Adam7-interlaced 16-bit rows to 8 bits from stale row data
    // (about half the samples wrong); stb_image reads those files right. IHDR comes first in a PNG:
    // bit depth at byte 24, interlace method at byte 28.
    if (bytes.size() > 28 && bytes[24] == 16 && bytes[28] == 1)
        return detail::decode_png_stb(bytes, path, what, allowance);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image_guard guard{image};

    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw fail("broken PNG file " + in_quotes(path) + " (" + libpng_reason(image) + ")");
    if (image.width == 0 || image.height == 0 || image.width > max_side || image.height > max_side)
        throw fail("PNG too large " + in_quotes(path) + " (" + std::to_string(image.width) + "x" +
                   std::to_string(image.height) + " pixels; at most " + std::to_string(max_side) +
                   " per side)");

    // 16-bit files are taken as sRGB like 8-bit ones, so they are scaled, not gamma-encoded.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;
    if (PNG_IMAGE_SIZE(image) > allowance)
        throw fail("sprites too large in total " + in_quotes(path) + " (its " + std::to_string(image.width) +
                   "x" + std::to_string(image.height) + " pixels would take the build's decoded sprites past " +
                   std::to_string(max_sprite_pixel_bytes >> 20) + " MiB)");

    auto asset = std::make_unique<sprite_asset>();
    asset->path = path;
    asset->width = static_cast<int>(image.width);
    asset->height = static_cast<int>(image.height);
    asset->rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, asset->rgba.data(), 0, nullptr))
        throw fail("broken PNG file " + in_quotes(path) + " (" + libpng_reason(image) + ")");
    return asset;
}

}  // namespace engine

#endif
