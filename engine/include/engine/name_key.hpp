// Keys for the scene's name index. Names are short ("drita12", "-drita40"), so a key is the
// name's first 16 bytes as two zero-padded words plus its length: comparing two keys is three
// word compares, and hashing them is one multiply, with no call and no loop.
// Public so that the search inlines into its callers, and so that a caller that composes a name
// in a register can hand over its key without reading the name back from memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace engine {

static_assert(std::endian::native == std::endian::little, "name keys are read as little-endian words");

// A name as the index compares it: equal names have equal keys, and names of at most 16 bytes
// are told apart by their keys alone.
struct name_key {
    std::uint64_t lo = 0;   // bytes 0..7, zero-padded
    std::uint64_t hi = 0;   // bytes 8..15, zero-padded
    std::size_t size = 0;   // the whole name's length; names past 16 bytes also compare their tail

    friend bool operator==(const name_key&, const name_key&) = default;
};

namespace detail {

inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline std::uint64_t load4(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The first `n` (< 8) bytes at p, zero-padded, read with at most two overlapping loads.
inline std::uint64_t load_short(const char* p, std::size_t n) noexcept {
    if (n >= 4) return load4(p) | (load4(p + n - 4) >> (8 * (8 - n)) << 32);
    if (n == 0) return 0;
    return std::uint64_t(std::uint8_t(p[0])) | std::uint64_t(std::uint8_t(p[n / 2])) << (8 * (n / 2)) |
           std::uint64_t(std::uint8_t(p[n - 1])) << (8 * (n - 1));
}

}  // namespace detail

inline name_key make_key(std::string_view s) noexcept {  // the key of name `s`
    const char* p = s.data();
    const std::size_t n = s.size();
    name_key k;
    k.size = n;
    if (n >= 16) {
        k.lo = detail::load8(p);
        k.hi = detail::load8(p + 8);
    } else if (n >= 8) {
        k.lo = detail::load8(p);
        k.hi = n == 8 ? 0 : detail::load8(p + n - 8) >> (8 * (16 - n));
    } else {
        k.lo = detail::load_short(p, n);
    }
    return k;
}

// The index's hash of a key: the words folded into one and multiplied by 2^64 over the golden
// ratio. The index takes the top bits of the product, which every byte of the name reaches, and
// names that differ only in their last digits land far apart.
inline std::uint64_t hash_key(const name_key& k) noexcept {
    return (k.lo ^ std::rotl(k.hi, 29) ^ k.size) * 0x9e3779b97f4a7c15ULL;
}

}  // namespace engine
