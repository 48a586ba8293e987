// The painter's own sprite loops against a plain reference of the same blends in double
// precision, on random pixels and tints (spans of every length, so the four-pixel body and the
// one-pixel tail are both covered), in both alpha positions a canvas may have.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "picture/blend.hpp"

namespace {

using render::detail::tint_factors;

struct tint {
    int r, g, b, a;
};

// The exact blends: each source byte scaled by its channel's tint (colour times alpha), then
// added (alpha byte kept) or laid over the destination.
std::uint8_t reference(std::uint8_t d, std::uint8_t s, std::uint8_t s_alpha, double f, double fa, bool add,
                       bool is_alpha) {
    double v;
    if (add)
        v = is_alpha ? d : d + s * f;
    else
        v = s * f + d * (1.0 - s_alpha * fa / 255.0);
    return static_cast<std::uint8_t>(std::min(255.0, std::floor(v + 0.5)));
}

TEST(Blend, AddAndOverMatchTheReferenceWithinOneStep) {
    std::mt19937 rng(7);
    auto byte = [&] { return static_cast<std::uint8_t>(rng() & 255); };
    for (int alpha : {3, 0}) {
        const int byte_of[4] = {alpha == 3 ? 0 : 1, alpha == 3 ? 1 : 2, alpha == 3 ? 2 : 3, alpha};
        for (bool add : {true, false}) {
            int worst = 0;
            for (int round = 0; round < 400; ++round) {
                const int n = round % 23;
                // Tints: full, none and random channels, as the painter passes them (clamped bytes).
                const tint t = round % 5 == 0   ? tint{255, 255, 255, 255}
                               : round % 5 == 1 ? tint{0, 255, byte(), 1}
                                                : tint{byte(), byte(), byte(), byte()};
                const tint_factors tf = render::detail::make_tint_factors(
                    static_cast<std::uint8_t>(t.r), static_cast<std::uint8_t>(t.g), static_cast<std::uint8_t>(t.b),
                    static_cast<std::uint8_t>(t.a), byte_of);
                std::vector<std::uint8_t> src(static_cast<std::size_t>(n) * 4);
                std::vector<std::uint8_t> dst(src.size());
                for (std::size_t p = 0; p < src.size(); p += 4) {
                    // Premultiplied source: no colour byte above its alpha.
                    const std::uint8_t a = round % 3 == 0 ? 255 : byte();
                    src[p + alpha] = a;
                    for (int c = 0; c < 3; ++c)
                        src[p + byte_of[c]] = static_cast<std::uint8_t>(a ? byte() % (a + 1) : 0);
                    for (int k = 0; k < 4; ++k) dst[p + k] = byte();
                }
                std::vector<std::uint8_t> got = dst;
                if (add)
                    render::detail::add_span(got.data(), src.data(), n, tf, alpha);
                else
                    render::detail::over_span(got.data(), src.data(), n, tf, alpha);
                const double ta = t.a / 255.0;
                const double f[4] = {t.r / 255.0 * ta, t.g / 255.0 * ta, t.b / 255.0 * ta, ta};
                for (std::size_t p = 0; p < src.size(); p += 4)
                    for (int c = 0; c < 4; ++c) {
                        const std::size_t i = p + byte_of[c];
                        const int want = reference(dst[i], src[i], src[p + alpha], f[c], ta, add, c == 3);
                        worst = std::max(worst, std::abs(got[i] - want));
                        ASSERT_LE(std::abs(got[i] - want), 1)
                            << (add ? "add" : "over") << " alpha byte " << alpha << ", span of " << n << ", pixel "
                            << p / 4 << ", byte " << i % 4 << ": dst " << int(dst[i]) << " src " << int(src[i])
                            << " tint " << t.r << "," << t.g << "," << t.b << "," << t.a;
                    }
            }
            EXPECT_LE(worst, 1);
        }
    }
}

// Laying over four pixels at a time must give the very bytes of one pixel at a time, for groups
// that are all clear, all solid or mixed, at full and partial tint: the picture's edges, where
// groups of each kind meet, would otherwise show seams.
TEST(Blend, OverInGroupsOfFourMatchesOnePixelAtATimeExactly) {
    std::mt19937 rng(11);
    auto byte = [&] { return static_cast<std::uint8_t>(rng() & 255); };
    for (int alpha : {3, 0}) {
        const int byte_of[4] = {alpha == 3 ? 0 : 1, alpha == 3 ? 1 : 2, alpha == 3 ? 2 : 3, alpha};
        for (int round = 0; round < 300; ++round) {
            const int n = 1 + round % 37;
            const bool full = round % 2 == 0;
            const tint_factors tf = full ? render::detail::make_tint_factors(255, 255, 255, 255, byte_of)
                                         : render::detail::make_tint_factors(byte(), byte(), byte(), byte(), byte_of);
            std::vector<std::uint8_t> src(static_cast<std::size_t>(n) * 4);
            std::vector<std::uint8_t> dst(src.size());
            for (std::size_t p = 0; p < src.size(); p += 4) {
                // Runs of clear, solid and soft pixels, in premultiplied form.
                const int kind = static_cast<int>((p / 16 + static_cast<std::size_t>(round)) % 4);
                const std::uint8_t a = kind == 0   ? 0
                                       : kind == 1 ? 255
                                       : kind == 2 ? byte()
                                                   : (rng() % 3 == 0 ? 0 : 255);
                src[p + alpha] = a;
                for (int c = 0; c < 3; ++c) src[p + byte_of[c]] = static_cast<std::uint8_t>(a ? byte() % (a + 1) : 0);
                for (int k = 0; k < 4; ++k) dst[p + k] = byte();
            }
            std::vector<std::uint8_t> whole = dst;
            render::detail::over_span(whole.data(), src.data(), n, tf, alpha);
            std::vector<std::uint8_t> single = dst;
            for (int p = 0; p < n; ++p)
                render::detail::over_span(single.data() + p * 4, src.data() + p * 4, 1, tf, alpha);
            ASSERT_EQ(whole, single) << "alpha byte " << alpha << ", span of " << n << (full ? ", full tint" : "");
        }
    }
}

TEST(Blend, FullTintAddsAndCoversExactly) {
    const int byte_of[4] = {0, 1, 2, 3};
    const tint_factors full = render::detail::make_tint_factors(255, 255, 255, 255, byte_of);
    std::vector<std::uint8_t> src = {10, 20, 30, 40, 255, 128, 0, 255, 0, 0, 0, 0, 200, 200, 200, 200, 1, 2, 3, 4};
    std::vector<std::uint8_t> dst = {5, 5, 5, 255, 100, 100, 100, 255, 9, 8, 7, 255, 100, 100, 100, 255, 0, 0, 0, 255};
    std::vector<std::uint8_t> sum = dst;
    render::detail::add_span(sum.data(), src.data(), 5, full, 3);
    EXPECT_EQ(sum, (std::vector<std::uint8_t>{15, 25,  35,  255, 255, 228, 100, 255, 9, 8,
                                              7,  255, 255, 255, 255, 255, 1,   2,   3, 255}));
    std::vector<std::uint8_t> over = dst;
    render::detail::over_span(over.data(), src.data(), 5, full, 3);
    // An opaque pixel replaces the canvas, a clear one leaves it.
    EXPECT_EQ(std::vector<std::uint8_t>(over.begin() + 4, over.begin() + 12),
              (std::vector<std::uint8_t>{255, 128, 0, 255, 9, 8, 7, 255}));
}

// Button pictures are laid over with one fixed rounding (each product rounded down): these
// bytes are what every frame with a button has shown, so they must not drift.
TEST(Blend, StraightPicturesLaidOverKeepTheirRounding) {
    struct row {
        std::uint8_t s, d, a, colour, alpha;  // source byte, canvas byte, source alpha -> results
    };
    for (const row r :
         {row{200, 100, 128, 149, 253}, row{0, 255, 200, 54, 253}, row{255, 255, 1, 253, 253},
          row{255, 0, 254, 253, 253}, row{50, 100, 64, 86, 253}, row{7, 9, 0, 9, 255}, row{7, 9, 255, 7, 255}}) {
        for (int alpha : {3, 0}) {
            std::uint8_t src[4] = {r.s, r.s, r.s, r.s};
            std::uint8_t dst[4] = {r.d, r.d, r.d, r.d};
            src[alpha] = r.a;
            dst[alpha] = 255;
            render::detail::over_straight_span(dst, src, 1, alpha);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(dst[k], k == alpha ? r.alpha : r.colour)
                    << "s " << int(r.s) << " d " << int(r.d) << " a " << int(r.a) << " byte " << k;
        }
    }
}

}  // namespace
