// The PNG encoder's zlib stream from libdeflate, whose level 1 compresses the show's frames as
// small as zlib's level 3 in about a fifth of the time.
#include <libdeflate.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "zlib_stream.hpp"

namespace render::detail {

struct zlib_compressor::state {
    libdeflate_compressor* compressor = nullptr;
    std::vector<std::uint8_t> out;
};

zlib_compressor::zlib_compressor() : state_(std::make_unique<state>()) {
    state_->compressor = libdeflate_alloc_compressor(1);
    if (!state_->compressor) throw std::bad_alloc();
}

zlib_compressor::~zlib_compressor() { libdeflate_free_compressor(state_->compressor); }

std::span<const std::uint8_t> zlib_compressor::compress(std::span<const std::uint8_t> data) {
    state_->out.resize(libdeflate_zlib_compress_bound(state_->compressor, data.size()));
    const std::size_t n =
        libdeflate_zlib_compress(state_->compressor, data.data(), data.size(), state_->out.data(), state_->out.size());
    if (n == 0) throw std::bad_alloc();  // cannot happen within the bound
    return {state_->out.data(), n};
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept {
    return libdeflate_crc32(crc, data, size);
}

}  // namespace render::detail
