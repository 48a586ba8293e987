// PNG encoding for exported frames. Every row gets the Sub filter (each byte less the same channel
// of the pixel to its left): on the show's smooth glows and flat backdrop it compresses as well as
// trying all five filters per row, at a fraction of the time. The filtered image is one zlib
// stream at its library's fastest level (zlib_stream.hpp), written as a single IDAT chunk.
#include "files/png_encoder.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

#include "zlib_stream.hpp"

namespace render::detail {
namespace {

void put_u32(std::uint8_t* at, std::uint32_t v) noexcept {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// Appends a chunk's length, type, data and CRC (of type and data) to `out` at `at`; returns the end.
std::uint8_t* put_chunk(std::uint8_t* at, const char type[4], const std::uint8_t* data, std::size_t size) noexcept {
    put_u32(at, static_cast<std::uint32_t>(size));
    std::memcpy(at + 4, type, 4);
    if (size && data != at + 8) std::memmove(at + 8, data, size);
    put_u32(at + 8 + size, crc32(0, at + 4, size + 4));
    return at + 12 + size;
}

}  // namespace

png_encoder::png_encoder() : compressor_(std::make_unique<zlib_compressor>()) {}

png_encoder::~png_encoder() = default;

std::span<const std::uint8_t> png_encoder::encode(const std::uint8_t* rgba, int width, int height,
                                                  std::ptrdiff_t pitch) {
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t row = 1 + 3 * w;
    filtered_.resize(row * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = rgba + static_cast<std::ptrdiff_t>(y) * pitch;
        std::uint8_t* out = filtered_.data() + y * row;
        *out++ = 1;  // Sub
        std::uint8_t r = 0, g = 0, b = 0;
        for (std::size_t x = 0; x < w; ++x, src += 4, out += 3) {
            out[0] = static_cast<std::uint8_t>(src[0] - r);
            out[1] = static_cast<std::uint8_t>(src[1] - g);
            out[2] = static_cast<std::uint8_t>(src[2] - b);
            r = src[0];
            g = src[1];
            b = src[2];
        }
    }

    // Signature, IHDR, IDAT and IEND.
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const std::span<const std::uint8_t> packed = compressor_->compress(filtered_);
    if (packed.size() > 0x7fffffff) throw std::length_error("a PNG image of more than 2 GiB compressed");
    file_.resize(8 + 25 + 12 + packed.size() + 12);
    std::uint8_t* at = file_.data();
    std::memcpy(at, signature, 8);
    at += 8;
    std::uint8_t ihdr[13];
    put_u32(ihdr, static_cast<std::uint32_t>(width));
    put_u32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = 2;   // RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (one filter byte per row)
    ihdr[12] = 0;  // not interlaced
    at = put_chunk(at, "IHDR", ihdr, sizeof ihdr);
    at = put_chunk(at, "IDAT", packed.data(), packed.size());
    at = put_chunk(at, "IEND", nullptr, 0);
    return {file_.data(), static_cast<std::size_t>(at - file_.data())};
}

}  // namespace render::detail
