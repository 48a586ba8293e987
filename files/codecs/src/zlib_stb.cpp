// The PNG encoder's zlib stream from stb_image_write's deflate (Debian's libstb-dev, header only),
// for the builds without libdeflate: the same pictures in somewhat larger files.
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "zlib_stream.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace render::detail {

struct zlib_compressor::state {
    std::vector<std::uint8_t> out;
};

zlib_compressor::zlib_compressor() : state_(std::make_unique<state>()) {}

zlib_compressor::~zlib_compressor() = default;

std::span<const std::uint8_t> zlib_compressor::compress(std::span<const std::uint8_t> data) {
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("a PNG image of more than 2 GiB");
    int n = 0;
    // Its lowest quality setting is its fastest; it mallocs what it returns.
    unsigned char* packed =
        stbi_zlib_compress(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), &n, 1);
    if (!packed) throw std::bad_alloc();
    state_->out.assign(packed, packed + n);
    STBIW_FREE(packed);
    return {state_->out.data(), state_->out.size()};
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept {
    // By table, as PNG defines it.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

}  // namespace render::detail
