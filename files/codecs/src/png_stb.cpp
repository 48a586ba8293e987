// Decoding of sprite PNGs with stb_image, for builds without libpng (the WebAssembly page). It
// gives the same straight 8-bit RGBA as the libpng decoder in png.cpp, 16-bit samples scaled with
// the same rounding; the tests compare the two on the shipped sprites and on every PNG layout.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS_PLACEHOLDER
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "engine/errors.hpp"
#include "engine/sprite_store.hpp"
#include "files/png_decoders.hpp"
#include "files/quote.hpp"

namespace engine::detail {
namespace {

constexpr int max_side = 8192;  // as for the libpng decoder

struct stb_pixels {
    void* data;
    ~stb_pixels() { stbi_image_free(data); }
};

std::string stb_reason() {
    const char* r = stbi_failure_reason();
    return r && *r ? escaped(r) : std::string("unknown stb_image error");
}

// Bit depth 16 from the header, which stb_image only tells through its own reader.
bool is_16_bit(std::string_view bytes) { return bytes.size() > 24 && static_cast<unsigned char>(bytes[24]) == 16; }

// The signature, the header and the size limits, as the libpng decoder checks them; the asset
// with its size and no pixels.
std::unique_ptr<sprite_asset> read_header(std::string_view bytes, const std::string& path, const std::string& what,
                                          std::size_t allowance) {
    const auto fail = [&](const std::string& problem) -> load_error { return load_error(what + ": " + problem); };
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < sizeof signature || std::memcmp(bytes.data(), signature, sizeof signature) != 0)
        throw fail("not a PNG file " + in_quotes(path));
    if (bytes.size() > INT_MAX) throw fail("broken PNG file " + in_quotes(path) + " (too large)");

    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels))
        throw fail("broken PNG file " + in_quotes(path) + " (" + stb_reason() + ")");
    if (w <= 0 || h <= 0 || w > max_side || h > max_side)
        throw fail("PNG too large " + in_quotes(path) + " (" + std::to_string(w) + "x" + std::to_string(h) +
                   " pixels; at most " + std::to_string(max_side) + " per side)");
    const std::size_t size = std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (size > allowance)
        throw fail("sprites too large in total " + in_quotes(path) + " (its " + std::to_string(w) + "x" +
                   std::to_string(h) + " pixels would take the build's decoded sprites past " +
                   std::to_string(max_sprite_pixel_bytes >> 20) + " MiB)");
    auto asset = std::make_unique<sprite_asset>();
    asset->path = path;
    asset->width = w;
    asset->height = h;
    return asset;
}

}  // namespace

std::unique_ptr<sprite_asset> check_png_stb(std::string_view bytes, const std::string& path, const std::string& what,
                                            std::size_t allowance) {
    auto asset = read_header(bytes, path, what, allowance);
    // stb_image reads no CRC, so none is checked here either: the file is held to what its
    // decoder will take.
    const std::string problem = png_chunk_problem(bytes, {});
    if (!problem.empty()) throw load_error(what + ": broken PNG file " + in_quotes(path) + " (" + problem + ")");
    asset->png.assign(bytes);
    asset->named_at = what;
    return asset;
}

std::unique_ptr<sprite_asset> decode_png_stb(std::string_view bytes, const std::string& path, const std::string& what,
                                             std::size_t allowance) {
    const auto fail = [&](const std::string& problem) -> load_error { return load_error(what + ": " + problem); };
    auto asset = read_header(bytes, path, what, allowance);
    const std::size_t size =
        std::size_t{4} * static_cast<std::size_t>(asset->width) * static_cast<std::size_t>(asset->height);
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int got_w = 0, got_h = 0, channels = 0;
    asset->rgba.resize(size);
    if (is_16_bit(bytes)) {
        // 16-bit samples taken as sRGB and scaled to 8 bits rounding to nearest, as libpng does.
        stb_pixels px{stbi_load_16_from_memory(data, length, &got_w, &got_h, &channels, 4)};
        if (!px.data || got_w != asset->width || got_h != asset->height)
            throw fail("broken PNG file " + in_quotes(path) + " (" + stb_reason() + ")");
        const auto* s = static_cast<const stbi_us*>(px.data);
        for (std::size_t i = 0; i < size; ++i)
            asset->rgba[i] = static_cast<unsigned char>((s[i] * 255u + 32767u) / 65535u);
    } else {
        stb_pixels px{stbi_load_from_memory(data, length, &got_w, &got_h, &channels, 4)};
        if (!px.data || got_w != asset->width || got_h != asset->height)
            throw fail("broken PNG file " + in_quotes(path) + " (" + stb_reason() + ")");
        std::memcpy(asset->rgba.data(), px.data, size);
    }
    return asset;
}

}  // namespace engine::detail
