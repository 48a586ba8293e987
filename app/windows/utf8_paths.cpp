// Narrow text is UTF-8 everywhere in the program: the command line (the manifest makes it so),
// build, scene and lights files, and every message. On Windows a std::filesystem::path holds wide
// characters, and the C++ library turns a narrow string into one, and back (path(std::string),
// path::string()), through std::codecvt<wchar_t, char, mbstate_t>, whose own members go by the C
// runtime's "C" locale: byte for byte, so "dé.png" became "dÃ©.png". These definitions take the
// place of those members in the statically linked library (the executables link it whole, and
// this object is part of them, so the library's own object is never pulled in): UTF-8 on the
// narrow side, UTF-16 on the wide side, for every such conversion in the program at once.
// The conversion keeps no state between calls: a sequence cut at the end of the input is left
// for the next call (partial), as the library's loops expect.
#include <cwchar>
#include <locale>

namespace {

using cvt = std::codecvt<wchar_t, char, std::mbstate_t>;

// Length of the UTF-8 sequence that lead byte `c` starts, 0 when it starts none.
int sequence_length(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xc2 && c <= 0xdf) return 2;
    if (c >= 0xe0 && c <= 0xef) return 3;
    if (c >= 0xf0 && c <= 0xf4) return 4;
    return 0;
}

// Decodes one sequence at `p` (of `n` bytes available) into `cp`. Returns the bytes it takes,
// 0 when the input stops inside it, -1 when it is no UTF-8 (overlong, surrogate, beyond U+10FFFF).
int decode(const char* p, std::size_t n, char32_t& cp) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const int len = sequence_length(b(0));
    if (len == 0) return -1;
    cp = len == 1 ? b(0) : b(0) & (0xff >> (len + 1));
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= n) return 0;
        if ((b(i) & 0xc0) != 0x80) return -1;
        cp = cp << 6 | (b(i) & 0x3f);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
        return -1;
    return len;
}

}  // namespace

namespace std {

cvt::result cvt::do_in(state_type&, const extern_type* from, const extern_type* from_end, const extern_type*& from_next,
                       intern_type* to, intern_type* to_end, intern_type*& to_next) const {
    result r = ok;
    while (from < from_end) {
        char32_t cp = 0;
        const int len = decode(from, static_cast<std::size_t>(from_end - from), cp);
        if (len < 0) {
            r = error;
            break;
        }
        const std::ptrdiff_t units = cp > 0xffff ? 2 : 1;
        if (len == 0 || to_end - to < units) {
            r = partial;
            break;
        }
        if (units == 2) {
            *to++ = static_cast<wchar_t>(0xd800 + ((cp - 0x10000) >> 10));
            *to++ = static_cast<wchar_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            *to++ = static_cast<wchar_t>(cp);
        }
        from += len;
    }
    from_next = from;
    to_next = to;
    return r;
}

cvt::result cvt::do_out(state_type&, const intern_type* from, const intern_type* from_end,
                        const intern_type*& from_next, extern_type* to, extern_type* to_end,
                        extern_type*& to_next) const {
    result r = ok;
    while (from < from_end) {
        char32_t cp = static_cast<char16_t>(from[0]);
        std::ptrdiff_t used = 1;
        if (cp >= 0xd800 && cp <= 0xdbff) {
            if (from_end - from < 2) {
                r = partial;
                break;
            }
            const char32_t low = static_cast<char16_t>(from[1]);
            if (low < 0xdc00 || low > 0xdfff) {
                r = error;
                break;
            }
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            used = 2;
        } else if (cp >= 0xdc00 && cp <= 0xdfff) {
            r = error;
            break;
        }
        const std::ptrdiff_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (to_end - to < len) {
            r = partial;
            break;
        }
        if (len == 1) {
            *to++ = static_cast<char>(cp);
        } else {
            *to++ = static_cast<char>((len == 2 ? 0xc0 : len == 3 ? 0xe0 : 0xf0) | (cp >> (6 * (len - 1))));
            for (std::ptrdiff_t i = len - 2; i >= 0; --i) *to++ = static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3f));
        }
        from += used;
    }
    from_next = from;
    to_next = to;
    return r;
}

int cvt::do_length(state_type&, const extern_type* from, const extern_type* end, std::size_t max) const {
    const extern_type* p = from;
    std::size_t units = 0;
    while (p < end) {
        char32_t cp = 0;
        const int len = decode(p, static_cast<std::size_t>(end - p), cp);
        const std::size_t need = cp > 0xffff ? 2 : 1;
        if (len <= 0 || units + need > max) break;
        units += need;
        p += len;
    }
    return static_cast<int>(p - from);
}

int cvt::do_encoding() const throw() { return 0; }  // variable length

int cvt::do_max_length() const throw() { return 4; }

}  // namespace std
