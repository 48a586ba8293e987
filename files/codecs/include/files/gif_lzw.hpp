// The LZW compression of one GIF image: palette indices in, the image's data sub-blocks out.
// Each frame is compressed on its own, so frames can be compressed on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace render::detail {

// Compresses indices (each below 256) with 8-bit codes as the start, and appends to `out` the
// minimum code size byte, the data in sub-blocks of at most 255 bytes and the block terminator.
// Keeps its code table from call to call, so a long export allocates nothing per frame.
class gif_lzw {
public:
    gif_lzw();
    void compress(const std::uint8_t* indices, std::size_t count, std::vector<std::uint8_t>& out);

private:
    static constexpr int table_bits = 14;  // open addressing, at most a quarter full
    std::vector<std::uint32_t> keys_;      // (prefix code << 8 | index) + 1; 0: empty
    std::vector<std::uint16_t> codes_;
};

}  // namespace render::detail
