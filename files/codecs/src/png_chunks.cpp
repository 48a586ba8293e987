// The load-time walk over a PNG file's chunks: what can be known of a file without inflating its
// pixels. A file cut short, a chunk whose CRC does not match, no image data or no end chunk is a
// broken file now rather than when the sprite is first drawn.
#include <cstdint>
#include <string>

#include "files/png_decoders.hpp"
#include "files/quote.hpp"

namespace engine::detail {
namespace {

std::uint32_t be32(const unsigned char* p) noexcept {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

}  // namespace

std::string png_chunk_problem(std::string_view bytes, const png_crc& crc) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    bool image_data = false;
    for (std::size_t at = 8;;) {  // after the signature
        if (size - at < 12) return at == size ? "no end chunk" : "the file ends inside a chunk";
        const std::uint32_t length = be32(data + at);
        const std::string_view type(bytes.data() + at + 4, 4);
        if (length > 0x7fffffffu) return escaped(type) + ": chunk too long";
        if (size - at - 12 < length) return escaped(type) + ": the file ends inside the chunk";
        if (crc && crc(data + at + 4, 4 + std::size_t{length}) != be32(data + at + 8 + length))
            return escaped(type) + ": CRC error";
        at += 12 + std::size_t{length};
        if (type == "IDAT") image_data = true;
        if (type == "IEND") return image_data ? std::string() : "no image data";
    }
}

}  // namespace engine::detail
