// Tests that the two sprite decoders agree: stb_image's (the WebAssembly page's) gives the very
// pixels libpng's gives, for the shipped sprites and for every PNG colour type, bit depth,
// transparency chunk and interlacing, and fails on the same bad files.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "files/png_decoders.hpp"

namespace {

namespace fs = std::filesystem;

// Opens in binary mode so that no byte is translated. A file that can't be opened gives an empty
// string, not an error, so the failure shows up later, in the decoder.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Appends the high byte first, the order PNG uses for its integers: 13 becomes 00 00 00 0d.
void put32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

// The length counts the data alone, while the CRC covers the type and the data but not the length.
// The type must be four characters. With empty data, as for IEND, the chunk is 12 bytes long.
void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    put32(png, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The colour type and depth must be a pair that PNG allows, because the encoder writes them
// unchecked. Rows that leave out the last field get no tRNS chunk.
struct layout {
    const char* name;
    int color_type;  // 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
    int depth;
    bool transparency = false;  // a tRNS chunk
};

// A picture's samples in a PNG layout: random, with every fifth sample 0 (the tRNS colour).
struct picture {
    layout l;
    int w, h, channels;
    std::vector<int> samples;  // w x h x channels, each below 2^depth
    // Both stay empty unless the colour type is 3. The alphas are filled for every palette layout
    // but written only when the layout asks for transparency.
    std::string palette, alphas;

    // Samples are drawn from the caller's generator, so a picture depends on the seed and on every
    // picture made before it.
    picture(const layout& lay, int width, int height, std::mt19937& random)
        : l(lay),
          w(width),
          h(height),
          channels(lay.color_type == 2   ? 3
                   : lay.color_type == 4 ? 2
                   : lay.color_type == 6 ? 4
                                         : 1) {
        for (int i = 0; i < w * h * channels; ++i)
            samples.push_back(i % 5 == 0 ? 0 : static_cast<int>(random() % (1u << l.depth)));
        if (l.color_type == 3) {
            // Fills the palette completely, three bytes an entry, so that every sample is a valid
            // index: depth 2 gives 12 bytes for 4 entries.
            for (int i = 0; i < 3 << l.depth; ++i) palette += static_cast<char>(random());
            // At depths above 1 this is fewer alphas than palette entries, and PNG takes the rest
            // as opaque: depth 2 gives 3 alphas for 4 entries, depth 8 gives 129 for 256.
            for (int i = 0; i < (1 << l.depth) / 2 + 1; ++i) alphas += static_cast<char>(random());
        }
    }

    // The PNG file, Adam7-interlaced or not, each scanline with the next filter type in turn.
    std::string encode(bool interlaced) const {
        std::string png("\x89PNG\r\n\x1a\n", 8);
        std::string ihdr;
        put32(ihdr, static_cast<std::uint32_t>(w));
        put32(ihdr, static_cast<std::uint32_t>(h));
        ihdr += static_cast<char>(l.depth);
        ihdr += static_cast<char>(l.color_type);
        // The compression and filter methods; 0 is the only value the PNG standard defines for
        // either.
        ihdr += std::string(2, '\0');
        ihdr += static_cast<char>(interlaced ? 1 : 0);
        chunk(png, "IHDR", ihdr);
        // The order matters: PNG wants the palette before tRNS, and both before the image data.
        if (l.color_type == 3) chunk(png, "PLTE", palette);
        if (l.transparency) {
            // A palette's tRNS holds one alpha byte per entry. Otherwise it holds one 16-bit value
            // per channel whatever the depth, hence 2 bytes for gray and 6 for RGB.
            if (l.color_type == 3)
                chunk(png, "tRNS", alphas);
            else  // the colour of all-zero samples is transparent
                chunk(png, "tRNS", std::string(l.color_type == 2 ? 6 : 2, '\0'));
        }
        struct pass {
            int x0, y0, dx, dy;
        };
        // A plain picture is treated as a single pass that visits every pixel, so one loop below
        // serves both forms.
        std::vector<pass> passes = {{0, 0, 1, 1}};
        if (interlaced)
            passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        std::string raw;
        // Runs on across passes instead of restarting, so the short passes of a small picture
        // still get different filters.
        int row = 0;
        // Samples narrower than a byte look back one whole byte: gray1 computes 0 and is raised to
        // 1, while rgba16 gives 8.
        const int bpp = std::max(1, channels * l.depth / 8);  // bytes a filter looks back
        for (const pass& p : passes) {
            // Rounds up to count the columns x0, x0 + dx and so on below w. For w = 13, x0 = 4, dx
            // = 8 it is 16 / 8 = 2, columns 4 and 12; for w = 3 it is 6 / 8 = 0.
            const int pw = (w - p.x0 + p.dx - 1) / p.dx;
            const int ph = (h - p.y0 + p.dy - 1) / p.dy;
            // An empty pass adds nothing to the stream, not even a filter byte.
            if (pw <= 0 || ph <= 0) continue;
            // Starts from zeros in each pass, since a pass's first line has no line above it. The
            // size rounds up to whole bytes: 13 one-bit pixels take 2.
            std::vector<unsigned char> previous((pw * channels * l.depth + 7) / 8, 0);
            for (int y = 0; y < ph; ++y, ++row) {
                std::vector<unsigned char> line(previous.size(), 0);
                int bit = 0;
                for (int x = 0; x < pw; ++x)
                    for (int c = 0; c < channels; ++c) {
                        const int v = samples[((p.y0 + y * p.dy) * w + p.x0 + x * p.dx) * channels + c];
                        if (l.depth == 16) {
                            line[bit / 8] = static_cast<unsigned char>(v >> 8);
                            line[bit / 8 + 1] = static_cast<unsigned char>(v);
                        } else {
                            // The leftmost pixel goes into the highest bits: at depth 2 with bit =
                            // 2 the shift is 4. The OR relies on the line starting as zeros.
                            line[bit / 8] |= static_cast<unsigned char>(v << (8 - l.depth - bit % 8));
                        }
                        bit += l.depth;
                    }
                const int filter = row % 5;
                raw += static_cast<char>(filter);
                for (std::size_t i = 0; i < line.size(); ++i) {
                    // The neighbours to the left, above and above left are taken from unfiltered
                    // bytes, and those before the line's start count as 0.
                    const int a = i >= static_cast<std::size_t>(bpp) ? line[i - bpp] : 0;
                    const int b = previous[i];
                    const int c = i >= static_cast<std::size_t>(bpp) ? previous[i - bpp] : 0;
                    // Paeth distances from the estimate a + b - c to each neighbour. For a = 10, b
                    // = 20, c = 12 they are 8, 2 and 6, so b is chosen; ties prefer a, then b.
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    const int predictor = filter == 1   ? a
                                          : filter == 2 ? b
                                          : filter == 3 ? (a + b) / 2
                                          : filter == 4 ? (pa <= pb && pa <= pc ? a
                                                           : pb <= pc           ? b
                                                                                : c)
                                                        : 0;
                    // The difference wraps modulo 256, and the decoder's addition wraps it back: 5
                    // - 10 is stored as 251, and 251 + 10 gives 5 again.
                    raw += static_cast<char>(line[i] - predictor);
                }
                previous = line;
            }
        }
        std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
        // Goes in as the buffer's capacity and comes out as the number of bytes written, which is
        // what IDAT takes.
        uLongf packed_size = static_cast<uLongf>(packed.size());
        compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size()));
        chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packed_size));
        chunk(png, "IEND", "");
        return png;
    }
};

const layout layouts[] = {
    {"rgba8", 6, 8},
    {"rgba16", 6, 16},
    {"rgb8", 2, 8},
    {"rgb16", 2, 16},
    {"gray1", 0, 1},
    {"gray2", 0, 2},
    {"gray4", 0, 4},
    {"gray8", 0, 8},
    {"gray16", 0, 16},
    {"gray_alpha8", 4, 8},
    {"gray_alpha16", 4, 16},
    {"palette1", 3, 1},
    {"palette2", 3, 2},
    {"palette4", 3, 4},
    {"palette8", 3, 8},
    {"palette8_trns", 3, 8, true},
    {"palette2_trns", 3, 2, true},
    {"gray8_trns", 0, 8, true},
    {"gray16_trns", 0, 16, true},
    {"rgb8_trns", 2, 8, true},
    {"rgb16_trns", 2, 16, true},
};

void expect_same_pixels(const std::string& bytes, const std::string& what) {
    const auto want = engine::decode_png(bytes, what, what);
    const auto got = engine::detail::decode_png_stb(bytes, what, what, engine::max_sprite_pixel_bytes);
    ASSERT_EQ(got->width, want->width) << what;
    ASSERT_EQ(got->height, want->height) << what;
    // Stops here on a mismatch, because the loop below indexes both buffers by the size of one.
    ASSERT_EQ(got->rgba.size(), want->rgba.size()) << what;
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < want->rgba.size(); ++i)
        if (got->rgba[i] != want->rgba[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << what << ": first differing byte " << first << " is " << int(got->rgba[first])
                             << ", libpng gives " << int(want->rgba[first]);
}

TEST(PngDecoders, AgreeOnTheShippedSprites) {
    const fs::path sprites = fs::path(LIGHTSHOW_SOURCE_DIR) / "assets" / "sprites";
    int seen = 0;
    for (const auto& e : fs::directory_iterator(sprites)) {
        expect_same_pixels(read_bytes(e.path()), e.path().filename().string());
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(PngDecoders, AgreeOnEveryLayout) {
    std::mt19937 random(13);
    // 1x1 leaves every interlaced pass but the first empty, 13x7 ends narrow samples in the middle
    // of a byte, and 3x11 is too narrow for the second pass, which starts at column 4.
    for (const layout& l : layouts)
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{13, 7}, std::pair{3, 11}}) {
            const picture p(l, w, h, random);
            const std::string size = "_" + std::to_string(w) + "x" + std::to_string(h);
            expect_same_pixels(p.encode(false), l.name + size);
            expect_same_pixels(p.encode(true), l.name + size + "_interlaced");
        }
}

TEST(PngDecoders, InterlacedFilesGiveThePlainFilesPixels) {
    // libpng's simplified reader once scaled interlaced 16-bit rows from stale data.
    std::mt19937 random(17);
    // Both files hold the same samples and go through the same decoder, so a difference can come
    // only from the interlacing.
    for (const layout& l : layouts) {
        const picture p(l, 13, 7, random);
        const auto plain = engine::decode_png(p.encode(false), "plain.png", "here");
        const auto interlaced = engine::decode_png(p.encode(true), "interlaced.png", "here");
        EXPECT_EQ(interlaced->rgba, plain->rgba) << l.name;
    }
}

TEST(PngDecoders, RejectTheSameBadFiles) {
    std::mt19937 random(7);
    const std::string good = picture({"rgba8", 6, 8}, 4, 4, random).encode(false);
    // Keeps the signature, so the file is reported as broken and not as something other than a
    // PNG.
    std::string bad_crc_free_truncation = good.substr(0, good.size() / 2);
    const struct {
        const char* name;
        std::string bytes;
        std::size_t allowance;
        // Only the beginning is compared, so the decoders may word the details after it
        // differently.
        const char* message_start;
    } cases[] = {
        {"not a PNG", "GIF89a....", engine::max_sprite_pixel_bytes, "here: not a PNG file \"p.png\""},
        {"truncated", bad_crc_free_truncation, engine::max_sprite_pixel_bytes, "here: broken PNG file \"p.png\""},
        {"over the allowance", good, 63, "here: sprites too large in total \"p.png\""},
    };
    for (const auto& c : cases) {
        for (int decoder = 0; decoder < 2; ++decoder) {
            try {
                if (decoder == 0)
                    engine::decode_png(c.bytes, "p.png", "here", c.allowance);
                else
                    engine::detail::decode_png_stb(c.bytes, "p.png", "here", c.allowance);
                ADD_FAILURE() << c.name << ": decoder " << decoder << " took it";
            } catch (const engine::load_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u)
                    << c.name << ": decoder " << decoder << ": " << e.what();
            }
        }
    }
}

}  // namespace
