// The encoders' own pieces checked against independent readers: GIF LZW data read back by giflib,
// and the video colour conversion against BT.709's formulas.
#include <gif_lib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/gif_lzw.hpp"
#include "files/yuv.hpp"

namespace {

// A one-frame GIF of `w` x `h` around LZW data, decoded by giflib back to indices.
std::vector<std::uint8_t> decode_with_giflib(const std::vector<std::uint8_t>& lzw, int w, int h) {
    std::vector<std::uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
    const auto u16 = [&](int v) {
        file.push_back(static_cast<std::uint8_t>(v & 255));
        file.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    u16(w);
    u16(h);
    file.insert(file.end(), {0xf7, 0, 0});  // a global table of 256 colours
    for (int i = 0; i < 256; ++i) file.insert(file.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    file.push_back(0x2c);
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    file.push_back(0);
    file.insert(file.end(), lzw.begin(), lzw.end());
    file.push_back(0x3b);

    struct reader {
        const std::vector<std::uint8_t>* data;
        std::size_t at = 0;
    } r{&file};
    int err = 0;
    GifFileType* gif = DGifOpen(
        &r,
        [](GifFileType* g, GifByteType* out, int n) {
            auto* rd = static_cast<reader*>(g->UserData);
            const int take =
                static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), rd->data->size() - rd->at));
            std::memcpy(out, rd->data->data() + rd->at, static_cast<std::size_t>(take));
            rd->at += static_cast<std::size_t>(take);
            return take;
        },
        &err);
    if (!gif) return {};
    std::vector<std::uint8_t> px;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
        const auto* bits = gif->SavedImages[0].RasterBits;
        px.assign(bits, bits + static_cast<std::size_t>(w) * h);
    }
    DGifCloseFile(gif, &err);
    return px;
}

// Inputs that take the code table through each of its stages: a single pixel, codes widening
// bit by bit on a long plain run, the table filled and cleared many times over by noise, and
// runs mixed with noise (long strings, then fresh ones).
TEST(GifLzw, GiflibReadsBackEveryIndex) {
    struct input {
        const char* what;
        int w, h;
        std::vector<std::uint8_t> px;
    };
    std::vector<input> inputs;
    inputs.push_back({"one pixel", 1, 1, {7}});
    inputs.push_back({"one colour", 300, 200, std::vector<std::uint8_t>(60000, 255)});
    std::vector<std::uint8_t> noise(256 * 256), mixed(540 * 96), ramp(4096 * 3);
    std::uint32_t seed = 1;
    for (auto& p : noise) p = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = (i / 700) % 2 ? static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 28) : 255;
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i * 7 / 3);
    inputs.push_back({"noise", 256, 256, noise});
    inputs.push_back({"runs and noise", 540, 96, mixed});
    inputs.push_back({"ramp", 4096, 3, ramp});

    render::detail::gif_lzw lzw;  // one table for all, as across an export's frames
    for (const input& in : inputs) {
        std::vector<std::uint8_t> data;
        lzw.compress(in.px.data(), in.px.size(), data);
        EXPECT_EQ(decode_with_giflib(data, in.w, in.h), in.px) << in.what;
    }
}

TEST(Yuv420, MatchesBt709LimitedRangeAndLeavesGreysWithoutColour) {
    struct rgb {
        int r, g, b;
    };
    for (const rgb c : {rgb{0, 0, 0}, rgb{255, 255, 255}, rgb{128, 128, 128}, rgb{255, 0, 0}, rgb{0, 255, 0},
                        rgb{0, 0, 255}, rgb{255, 200, 60}, rgb{6, 6, 20}, rgb{1, 254, 127}}) {
        // A 2x2 picture of one colour: one luma value, one chroma pair.
        std::vector<std::uint8_t> px;
        for (int i = 0; i < 4; ++i) px.insert(px.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b), 0});
        std::uint8_t out[6];
        render::detail::rgba_to_yuv420(px.data(), 2, 2, 8, out);
        const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
        const double want_y = 16 + 219 * y / 255, want_u = 128 + 224 * (c.b - y) / 1.8556 / 255,
                     want_v = 128 + 224 * (c.r - y) / 1.5748 / 255;
        const std::string what = std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
        for (int i = 0; i < 4; ++i) EXPECT_LE(std::abs(out[i] - want_y), 0.51) << what;
        EXPECT_LE(std::abs(out[4] - want_u), 0.51) << what;
        EXPECT_LE(std::abs(out[5] - want_v), 0.51) << what;
        if (c.r == c.g && c.g == c.b) {
            EXPECT_EQ(out[4], 128) << what;
            EXPECT_EQ(out[5], 128) << what;
        }
    }
}

// Chroma is the mean of each 2x2 block, and the planes sit one after the other.
TEST(Yuv420, TakesChromaFromEachBlockInPlaneOrder) {
    // 4x2: a black block on the left, a white one on the right.
    std::vector<std::uint8_t> px(4 * 2 * 4, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x) std::memset(&px[(y * 4 + x) * 4], 255, 3);
    std::uint8_t out[12];
    render::detail::rgba_to_yuv420(px.data(), 4, 2, 16, out);
    const std::uint8_t want[12] = {16, 16, 235, 235, 16, 16, 235, 235, 128, 128, 128, 128};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 12), std::vector<std::uint8_t>(want, want + 12));
    // Red on the left block only: the left chroma pair moves, the right stays grey.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) px[(y * 4 + x) * 4] = 255;
    render::detail::rgba_to_yuv420(px.data(), 4, 2, 16, out);
    EXPECT_LT(out[8], 128);
    EXPECT_EQ(out[9], 128);
    EXPECT_EQ(out[10], 240);
    EXPECT_EQ(out[11], 128);
}

}  // namespace
