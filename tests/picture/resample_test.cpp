// The resizer's shortcut for a picture drawn at its own size must give exactly what the filter
// gives: checked on a picture that holds every channel value under every alpha, whole, turned
// and in part.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "picture/resample.hpp"

namespace {

TEST(Resample, OwnSizeGivesTheFiltersPixels) {
    engine::sprite_asset src;
    src.width = 256;
    src.height = 256;
    src.rgba.resize(256 * 256 * 4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = &src.rgba[static_cast<std::size_t>(y * 256 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(255 - x);
            p[2] = static_cast<std::uint8_t>(x * 7 + y);
            p[3] = static_cast<std::uint8_t>(y);
        }
    const render::rect whole{0, 0, 256, 256};
    const render::rect inner{17, 40, 101, 63};
    for (const bool turned : {false, true})
        for (const render::rect& part : {whole, inner}) {
            const std::size_t bytes = static_cast<std::size_t>(part.w) * static_cast<std::size_t>(part.h) * 4;
            std::vector<std::uint8_t> quick(bytes), filtered(bytes);
            render::detail::resample(src, 256, 256, turned, part, quick.data(), part.w * 4);
            render::detail::resample_filtered(src, 256, 256, turned, part, filtered.data(), part.w * 4);
            EXPECT_EQ(quick, filtered) << "turned " << turned << ", part " << part.w << "x" << part.h;
        }
}

}  // namespace
