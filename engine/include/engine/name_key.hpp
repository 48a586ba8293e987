// Keys for the scene's name index, and numbered names composed straight into a key. Names are
// short ("drita12", "-drita40"), so a key is the name's first 15 bytes as two zero-padded words
// with the length in the last byte: comparing two keys is two word compares, and hashing them is
// one multiply, with no call and no loop. Inline, so that the search and the composition of a
// numbered name inline into the component that searches on every touch.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace engine {

static_assert(std::endian::native == std::endian::little, "name keys are read as little-endian words");

// A name as the index compares it: equal names have equal keys, and names of at most 15 bytes
// are told apart by their keys alone. The top byte of `hi` is the length of a short name (0 ..
// 15, where no name byte lies) or `long_mark` for a longer one, whose text the search compares.
struct name_key {
    static constexpr std::size_t max_short = 15;
    static constexpr std::uint64_t long_mark = 0xff;

    std::uint64_t lo = 0;  // bytes 0..7, zero-padded
    std::uint64_t hi = 0;  // bytes 8..14, zero-padded, and the length or long_mark in the top byte

    bool is_long() const noexcept { return hi >> 56 == long_mark; }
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

// The top byte of a key's `hi` for a name of `n` bytes.
constexpr std::uint64_t length_byte(std::size_t n) noexcept {
    return std::uint64_t(n <= name_key::max_short ? n : name_key::long_mark) << 56;
}

inline name_key make_key(std::string_view s) noexcept {  // the key of name `s`
    const char* p = s.data();
    const std::size_t n = s.size();
    constexpr std::uint64_t low7 = (std::uint64_t(1) << 56) - 1;  // bytes 8..14 of hi
    name_key k;
    if (n > name_key::max_short) {
        k.lo = detail::load8(p);
        k.hi = detail::load8(p + 8) & low7;
    } else if (n >= 8) {
        k.lo = detail::load8(p);
        k.hi = n == 8 ? 0 : detail::load8(p + n - 8) >> (8 * (16 - n));
    } else {
        k.lo = detail::load_short(p, n);
    }
    k.hi |= length_byte(n);
    return k;
}

// The index's hash of a key: the words folded into one and multiplied by 2^64 over the golden
// ratio. The index takes the top bits of the product, which every byte of the name reaches, and
// names that differ only in their last digits land far apart. Names of up to 8 bytes and the
// same length never share a folded word.
inline std::uint64_t hash_key(const name_key& k) noexcept { return (k.lo ^ k.hi) * 0x9e3779b97f4a7c15ULL; }

// A name composed in a caller's buffer, with its key; what `component::find` takes for a name
// made of a prefix and a number. The buffer holds a zero byte after the text.
struct composed_name {
    std::string_view text;  // in the caller's name_buffer
    name_key key;           // == make_key(text)
};

// Room for a numbered name: a prefix of a few characters and at most eleven digits.
struct name_buffer {
    static constexpr std::size_t capacity = 32;
    char bytes[capacity];
};

// The names prefix + index in decimal without sign, leading zeros or separator ("drita0",
// "drita12"), composed with no allocation and ended by a zero byte in the buffer. Names of
// prefixes up to six bytes and indices below 100 fit one word: the prefix's word joined with the
// index's digits (a table of them, placed for this prefix) in a register, stored at once, and the
// key made from that same register, so the search never waits for the stored text to be read back.
class numbered_names {
public:
    explicit constexpr numbered_names(std::string_view prefix) noexcept
        : prefix_(prefix), word_(prefix_word(prefix)), digits_(digit_words(prefix.size())) {}

    std::string_view prefix() const noexcept { return prefix_; }

    [[gnu::always_inline]] composed_name compose(std::int32_t k, name_buffer& buf) const noexcept {
        const std::size_t n = prefix_.size();
        if (n <= 6 && k >= 0 && k < 100) [[likely]] {
            const digit_word& d = digits_[static_cast<std::size_t>(k)];
            const std::uint64_t w = word_ | d.digits;
            std::memcpy(buf.bytes, &w, sizeof w);  // the text, zero-padded
            buf.bytes[8] = '\0';                   // the zero byte after a text of 8 bytes
            const std::size_t size = d.hi >> 56;
            if (size > 8) __builtin_unreachable();  // lets the search drop its test for long names
            return {{buf.bytes, size}, {w, d.hi}};
        }
        std::memcpy(buf.bytes, prefix_.data(), n);
        char* end = std::to_chars(buf.bytes + n, buf.bytes + name_buffer::capacity - 1, k).ptr;
        *end = '\0';
        const std::string_view text(buf.bytes, static_cast<std::size_t>(end - buf.bytes));
        return {text, make_key(text)};
    }

private:
    // The prefix as the first bytes of a little-endian word.
    static constexpr std::uint64_t prefix_word(std::string_view prefix) noexcept {
        std::uint64_t w = 0;
        for (std::size_t j = 0; j < prefix.size() && j < 8; ++j)
            w |= std::uint64_t(static_cast<unsigned char>(prefix[j])) << (8 * j);
        return w;
    }
    // The decimal text of 0 .. 99 as the low bytes of a word: "7" is '7', "12" is '1' | '2' << 8.
    static constexpr std::array<std::uint16_t, 100> two_digits = [] {
        std::array<std::uint16_t, 100> t{};
        for (int k = 0; k < 100; ++k)
            t[static_cast<std::size_t>(k)] =
                k < 10 ? std::uint16_t('0' + k) : std::uint16_t(('0' + k / 10) | ('0' + k % 10) << 8);
        return t;
    }();

    // Index k's digits placed after a prefix of n bytes, and the key's `hi` of the whole name (its
    // length): the two words that joining the prefix and the digits adds to the prefix's word.
    struct digit_word {
        std::uint64_t digits = 0;
        std::uint64_t hi = 0;
    };
    static constexpr std::array<digit_word, 100> digit_words(std::size_t n) noexcept {
        std::array<digit_word, 100> t{};
        if (n > 6) return t;  // such names are composed the long way
        for (std::size_t k = 0; k < 100; ++k)
            t[k] = {std::uint64_t(two_digits[k]) << (8 * n), length_byte(n + 1 + (k >= 10))};
        return t;
    }

    std::string_view prefix_;
    std::uint64_t word_;
    std::array<digit_word, 100> digits_;
};

}  // namespace engine
