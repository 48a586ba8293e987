// The zlib stream and CRC-32 the PNG encoder writes with, apart from the encoder so each build
// uses the library it has: libdeflate (zlib_libdeflate.cpp), or stb_image_write's own deflate
// where there is no libdeflate (zlib_stb.cpp, the Windows build). Only the bytes differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace render::detail {

// One per thread: it keeps its state and output buffer from frame to frame.
class zlib_compressor {
public:
    zlib_compressor();  // throws std::bad_alloc
    ~zlib_compressor();
    zlib_compressor(const zlib_compressor&) = delete;
    zlib_compressor& operator=(const zlib_compressor&) = delete;

    // `data` as one zlib stream at the fastest level; valid until the next call.
    std::span<const std::uint8_t> compress(std::span<const std::uint8_t> data);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The CRC-32 of `size` bytes, continued from `crc` (0 to start), as PNG chunks carry it.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace render::detail
