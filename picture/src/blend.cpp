// The sprite loops of blend.hpp in integer arithmetic. Four pixels (16 bytes) at a time go through
// vector code (the compiler's vector types for adding, SSE2 for laying over, which GCC would not
// vectorise on its own); the last few pixels, and other targets, take the same arithmetic one at
// a time, so both give the same bytes.
#include "picture/blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace render::detail {
namespace {

using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using u16x16 = std::uint16_t __attribute__((vector_size(32)));
using u32x16 = std::uint32_t __attribute__((vector_size(64)));

inline u8x16 load(const std::uint8_t* p) {
    u8x16 v;
    std::memcpy(&v, p, 16);
    return v;
}
inline void store(std::uint8_t* p, u8x16 v) { std::memcpy(p, &v, 16); }

// a * b / 65536, rounded down (the high half of a 16 x 16-bit product; one instruction on SSE2).
// GCC does not find that instruction in the portable form, so on x86 it is named outright.
[[gnu::always_inline, maybe_unused]] inline u16x16 mul_high(u16x16 a, u16x16 b) {
#if defined(__SSE2__)
    __m128i a2[2];
    __m128i b2[2];
    std::memcpy(a2, &a, sizeof a);
    std::memcpy(b2, &b, sizeof b);
    a2[0] = _mm_mulhi_epu16(a2[0], b2[0]);
    a2[1] = _mm_mulhi_epu16(a2[1], b2[1]);
    u16x16 r;
    std::memcpy(&r, a2, sizeof r);
    return r;
#else
    return __builtin_convertvector((__builtin_convertvector(a, u32x16) * __builtin_convertvector(b, u32x16)) >> 16,
                                   u16x16);
#endif
}
inline unsigned mul_high(unsigned a, unsigned b) { return a * b >> 16; }

// Source over, alpha at byte A, for one pixel: out = s * f + d * (1 - shown source alpha / 255).
template <int A>
[[gnu::always_inline]] inline void over_pixel(std::uint8_t* d, const std::uint8_t* s, const tint_factors& t) {
    const unsigned keep = 65535 - mul_high(s[A] * 257u, t.over[A]);
    for (int k = 0; k < 4; ++k) {
        const unsigned sum = mul_high(s[k] << 8, t.over[k]) + mul_high(d[k] << 8, keep);
        d[k] = static_cast<std::uint8_t>(std::min((sum + 128) >> 8, 255u));
    }
}

template <int A>
void over_span_at(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, int n, const tint_factors& t) {
    const bool full = (t.over[0] & t.over[1] & t.over[2] & t.over[3]) == 65535;
    int p = 0;
#if defined(__SSE2__)
    // Four pixels at a time in 16-bit lanes, the same arithmetic as over_pixel: a clear group
    // leaves the canvas and a solid one at full tint replaces it; any other group is blended
    // whole, which gives those same results for its clear and (at full tint) solid pixels, as a
    // clear premultiplied pixel is all zero.
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xffu << (A * 8)));
    const __m128i half = _mm_set1_epi16(128);
    const __m128i f =
        _mm_set_epi16(static_cast<short>(t.over[3]), static_cast<short>(t.over[2]), static_cast<short>(t.over[1]),
                      static_cast<short>(t.over[0]), static_cast<short>(t.over[3]), static_cast<short>(t.over[2]),
                      static_cast<short>(t.over[1]), static_cast<short>(t.over[0]));
    const __m128i fa = _mm_set1_epi16(static_cast<short>(t.over[A]));
    constexpr int lanes = A == 0 ? _MM_SHUFFLE(0, 0, 0, 0) : _MM_SHUFFLE(3, 3, 3, 3);
    auto half_blend = [&](__m128i s8, __m128i d8, __m128i s257) {  // two pixels, from 16-bit lanes
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s257, lanes), lanes);
        const __m128i keep = _mm_xor_si128(_mm_mulhi_epu16(a, fa), _mm_set1_epi16(-1));  // 65535 - x
        const __m128i sum = _mm_adds_epu16(_mm_mulhi_epu16(s8, f), _mm_mulhi_epu16(d8, keep));
        return _mm_srli_epi16(_mm_adds_epu16(sum, half), 8);  // saturating: min(.., 255) after
    };
    for (; p + 4 <= n; p += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p * 4));
        const __m128i a = _mm_and_si128(s, alpha_bytes);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xffff) continue;
        __m128i* d = reinterpret_cast<__m128i*>(dst + p * 4);
        if (full && _mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha_bytes)) == 0xffff) {
            _mm_storeu_si128(d, s);
            continue;
        }
        const __m128i dv = _mm_loadu_si128(d);
        const __m128i lo = half_blend(_mm_unpacklo_epi8(zero, s), _mm_unpacklo_epi8(zero, dv), _mm_unpacklo_epi8(s, s));
        const __m128i hi = half_blend(_mm_unpackhi_epi8(zero, s), _mm_unpackhi_epi8(zero, dv), _mm_unpackhi_epi8(s, s));
        _mm_storeu_si128(d, _mm_packus_epi16(lo, hi));
    }
#endif
    for (; p < n; ++p) {
        std::uint8_t* d = dst + p * 4;
        const std::uint8_t* s = src + p * 4;
        // Pictures are mostly clear or solid: those pixels leave the canvas or replace it.
        if (s[A] == 0) continue;
        if (full && s[A] == 255) {
            std::memcpy(d, s, 4);
            continue;
        }
        over_pixel<A>(d, s, t);
    }
}

std::uint16_t fixed(double f, double one) { return static_cast<std::uint16_t>(std::lround(f * one)); }

}  // namespace

tint_factors make_tint_factors(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, const int byte_of[4]) {
    const double alpha = a / 255.0;
    const double f[4] = {r / 255.0 * alpha, g / 255.0 * alpha, b / 255.0 * alpha, alpha};
    tint_factors t{};
    for (int c = 0; c < 4; ++c) {
        t.add[byte_of[c]] = fixed(f[c], 256.0);
        t.over[byte_of[c]] = fixed(f[c], 65535.0);
    }
    return t;
}

// out = d + s * f, rounded, saturating; s * f <= 255 * 256 + 128 fits 16 bits.
void add_span(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, int n, const tint_factors& t,
              int alpha) {
    std::uint16_t f16[16];
    for (int k = 0; k < 16; ++k) f16[k] = (k & 3) == alpha ? 0 : t.add[k & 3];  // alpha gains nothing
    u16x16 fv;
    std::memcpy(&fv, f16, sizeof fv);
    const int bytes = n * 4;
    int i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const u16x16 s = __builtin_convertvector(load(src + i), u16x16);
        const u16x16 d = __builtin_convertvector(load(dst + i), u16x16);
        u16x16 v = d + ((s * fv + 128) >> 8);
        v = v > 255 ? 255 : v;
        store(dst + i, __builtin_convertvector(v, u8x16));
    }
    for (; i < bytes; ++i) {
        const std::uint16_t v = dst[i] + static_cast<std::uint16_t>((src[i] * f16[i & 3] + 128) >> 8);
        dst[i] = static_cast<std::uint8_t>(std::min<std::uint16_t>(v, 255));
    }
}

void over_span(std::uint8_t* dst, const std::uint8_t* src, int n, const tint_factors& t, int alpha) {
    if (alpha == 0)
        over_span_at<0>(dst, src, n, t);
    else
        over_span_at<3>(dst, src, n, t);
}

void over_straight_span(std::uint8_t* dst, const std::uint8_t* src, int n, int alpha) {
    for (int p = 0; p < n; ++p, dst += 4, src += 4) {
        const unsigned a = src[alpha];
        if (a == 0) continue;
        if (a == 255) {
            std::memcpy(dst, src, 4);
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const unsigned s = k == alpha ? 255u : src[k];
            dst[k] = static_cast<std::uint8_t>((s * a >> 8) + (dst[k] * (255u - a) >> 8));
        }
    }
}

}  // namespace render::detail
