// The bytes of an RGB PNG file made from RGBA rows: our own Sub filter and chunk writer over a
// zlib stream (libdeflate's, or stb_image_write's where there is none). This only writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace render::detail {

class zlib_compressor;

// One encoder per thread: it keeps its compressor and buffers from frame to frame, so a long
// export allocates nothing per frame once the first frame has sized them.
class png_encoder {
public:
    png_encoder();  // throws std::bad_alloc
    ~png_encoder();
    png_encoder(const png_encoder&) = delete;
    png_encoder& operator=(const png_encoder&) = delete;

    // The whole file of a width x height picture whose rows of R, G, B, A bytes start `pitch`
    // bytes apart; alpha is left out. Valid until the next call.
    std::span<const std::uint8_t> encode(const std::uint8_t* rgba, int width, int height, std::ptrdiff_t pitch);

private:
    std::unique_ptr<zlib_compressor> compressor_;
    std::vector<std::uint8_t> filtered_;  // each row: filter byte, then Sub-filtered RGB
    std::vector<std::uint8_t> file_;
};

}  // namespace render::detail
