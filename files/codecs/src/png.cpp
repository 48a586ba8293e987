// Decoding of sprite PNGs into straight 8-bit RGBA with libpng's simplified API, and checking
// them at load without decoding. The header is read and its size checked before any pixel memory
// is taken; every failure is a load_error.
// Builds without libpng (LIGHTSHOW_PNG_STB, the WebAssembly page) decode with png_stb.cpp.
#if LIGHTSHOW_PNG_STB

#include "files/png_decoders.hpp"

namespace engine {

std::unique_ptr<sprite_asset> decode_png(std::string_view bytes, const std::string& path, const std::string& what,
                                         std::size_t allowance) {
    return detail::decode_png_stb(bytes, path, what, allowance);
}

std::unique_ptr<sprite_asset> check_png(std::string_view bytes, const std::string& path, const std::string& what,
                                        std::size_t allowance) {
    auto asset = detail::check_png_stb(bytes, path, what, allowance);
    asset->decode = &decode_png;
    return asset;
}

}  // namespace engine

#else

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "files/png_decoders.hpp"
#include "files/quote.hpp"
#include "zlib_stream.hpp"

namespace engine {
namespace {

// Sprites are small pictures; anything larger per side is a broken or hostile file.
constexpr png_uint_32 max_side = 8192;

std::string libpng_reason(const png_image& image) {
    std::string m(image.message, strnlen(image.message, sizeof image.message));
    if (m.empty()) return "unknown libpng error";
    return escaped(lower_first(std::move(m)));
}

// libpng's reader past the header, with the size limits checked: what decoding and checking share.
class png_reader {
public:
    png_reader(std::string_view bytes, const std::string& path, const std::string& what, std::size_t allowance)
        : path_(path), what_(what) {
        if (!png_image_begin_read_from_memory(&image_, bytes.data(), bytes.size())) throw broken();
        if (image_.width == 0 || image_.height == 0 || image_.width > max_side || image_.height > max_side)
            throw fail("PNG too large " + in_quotes(path) + " (" + std::to_string(image_.width) + "x" +
                       std::to_string(image_.height) + " pixels; at most " + std::to_string(max_side) + " per side)");
        // 16-bit files are taken as sRGB like 8-bit ones, so they are scaled, not gamma-encoded.
        image_.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
        image_.format = PNG_FORMAT_RGBA;
        if (PNG_IMAGE_SIZE(image_) > allowance)
            throw fail("sprites too large in total " + in_quotes(path) + " (its " + std::to_string(image_.width) + "x" +
                       std::to_string(image_.height) + " pixels would take the build's decoded sprites past " +
                       std::to_string(max_sprite_pixel_bytes >> 20) + " MiB)");
    }

    // The asset with its size and no pixels yet.
    std::unique_ptr<sprite_asset> asset() const {
        auto a = std::make_unique<sprite_asset>();
        a->path = path_;
        a->width = static_cast<int>(image_.width);
        a->height = static_cast<int>(image_.height);
        return a;
    }
    void finish(sprite_asset& a) {
        a.rgba.resize(PNG_IMAGE_SIZE(image_));
        if (!png_image_finish_read(&image_, nullptr, a.rgba.data(), 0, nullptr)) throw broken();
    }
    load_error fail(const std::string& problem) const { return load_error(what_ + ": " + problem); }

private:
    load_error broken() const {
        return fail("broken PNG file " + in_quotes(path_) + " (" + libpng_reason(image_) + ")");
    }
    // Frees libpng's state on every way out, also when the constructor throws, and also after
    // libpng freed it itself (that is harmless).
    struct held_image : png_image {
        held_image() : png_image{} { version = PNG_IMAGE_VERSION; }
        ~held_image() { png_image_free(this); }
        held_image(const held_image&) = delete;
        held_image& operator=(const held_image&) = delete;
    };
    held_image image_;
    const std::string& path_;
    const std::string& what_;
};

void check_signature(std::string_view bytes, const std::string& path, const std::string& what) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < sizeof signature || std::memcmp(bytes.data(), signature, sizeof signature) != 0)
        throw load_error(what + ": not a PNG file " + in_quotes(path));
}

}  // namespace

std::unique_ptr<sprite_asset> decode_png(std::string_view bytes, const std::string& path, const std::string& what,
                                         std::size_t allowance) {
    check_signature(bytes, path, what);
    // libpng's simplified reader scales Adam7-interlaced 16-bit rows to 8 bits from stale row data
    // (about half the samples wrong); stb_image reads those files right. IHDR comes first in a PNG:
    // bit depth at byte 24, interlace method at byte 28.
    if (bytes.size() > 28 && bytes[24] == 16 && bytes[28] == 1)
        return detail::decode_png_stb(bytes, path, what, allowance);
    png_reader reader(bytes, path, what, allowance);
    auto asset = reader.asset();
    reader.finish(*asset);
    return asset;
}

std::unique_ptr<sprite_asset> check_png(std::string_view bytes, const std::string& path, const std::string& what,
                                        std::size_t allowance) {
    check_signature(bytes, path, what);
    const png_reader reader(bytes, path, what, allowance);
    // libdeflate's CRC (the PNG encoder's), several times zlib's: every sprite file, the large
    // copies too, is checked whole at load.
    const std::string problem = detail::png_chunk_problem(
        bytes, [](const unsigned char* p, std::size_t n) { return render::detail::crc32(0, p, n); });
    if (!problem.empty()) throw reader.fail("broken PNG file " + in_quotes(path) + " (" + problem + ")");
    auto asset = reader.asset();
    asset->png.assign(bytes);
    asset->named_at = what;
    asset->decode = &decode_png;
    return asset;
}

}  // namespace engine

#endif
