// Reading the shipped TrueType face and setting a line of text into a coverage mask with
// stb_truetype: glyphs placed at their advances and kerning, each rasterised at its sub-pixel
// position, overlapping coverage added (saturating).
#include "picture/font.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "files/load.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace render::detail {
namespace {

// The next code point of UTF-8 `s` from `i` on (advancing `i`); U+FFFD for a malformed sequence.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The cast to unsigned keeps bytes from 0x80 up from turning negative where char is signed,
    // which would break the range test below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i++);
    if (b < 0x80) return b;
    int more = 0;
    char32_t cp = 0;
    // The lead byte tells how many continuation bytes follow and gives the top bits. For C3 A9,
    // more is 1 and cp starts at 3, then (3 << 6) | 0x29 gives U+00E9.
    if ((b & 0xe0) == 0xc0) {
        more = 1;
        cp = b & 0x1f;
    } else if ((b & 0xf0) == 0xe0) {
        more = 2;
        cp = b & 0x0f;
    } else if ((b & 0xf8) == 0xf0) {
        more = 3;
        cp = b & 0x07;
    } else {
        // A stray continuation byte or an invalid lead byte costs just itself, since i has already
        // moved past it; this is also what keeps the caller's loop moving.
        return 0xfffd;
    }
    for (int k = 0; k < more; ++k) {
        // The offending byte is not consumed, so it starts the next code point: C3 41 reads as
        // U+FFFD and then "A".
        if (i >= s.size() || (byte(i) & 0xc0) != 0x80) return 0xfffd;
        cp = (cp << 6) | (byte(i++) & 0x3f);
    }
    // Smallest value that needs each number of continuation bytes. Overlong forms fall below it:
    // C0 80 decodes to 0, under 0x80, and is refused along with surrogates and values past
    // U+10FFFF.
    static constexpr char32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0xfffd;
    return cp;
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
    return out;
}

}  // namespace

struct label_font::face {
    // The stb info keeps a pointer into these bytes, so they must stay unchanged and live as long
    // as info is used.
    std::vector<unsigned char> bytes;
    stbtt_fontinfo info{};
    // Ascent and descent are in unscaled font units, with descent normally negative (below the
    // baseline).
    int ascent = 0;
    int descent = 0;

    // Glyph index of each code point (a missing glyph falls back to U+FFFD, then to ".notdef").
    std::vector<int> glyphs(std::string_view text) const {
        std::vector<int> out;
        for (char32_t cp : code_points(text)) {
            int g = stbtt_FindGlyphIndex(&info, static_cast<int>(cp));
            if (g == 0 && cp != 0xfffd) g = stbtt_FindGlyphIndex(&info, 0xfffd);
            out.push_back(g);
        }
        return out;
    }

    // Pen positions (in pixels, fractional) of each glyph and the total advance.
    float layout(const std::vector<int>& g, float scale, std::vector<float>& pen) const {
        pen.clear();
        float x = 0.0f;
        for (std::size_t k = 0; k < g.size(); ++k) {
            // Kerning belongs to the pair, so it is applied before this glyph's pen position is
            // stored and moves this glyph and all that follow.
            if (k > 0) x += scale * static_cast<float>(stbtt_GetGlyphKernAdvance(&info, g[k - 1], g[k]));
            pen.push_back(x);
            int advance = 0;
            int bearing = 0;
            stbtt_GetGlyphHMetrics(&info, g[k], &advance, &bearing);
            x += scale * static_cast<float>(advance);
        }
        return x;
    }
};

label_font::label_font(std::filesystem::path file) : file_(std::move(file)) {}
label_font::~label_font() = default;

// Loads the face on the first call and remembers the outcome. The flag is set before the attempt,
// so a failed load is neither retried nor reported again.
bool label_font::ready() {
    if (looked_) return face_ != nullptr;
    looked_ = true;
    std::string why;
    auto f = std::make_unique<face>();
    std::ifstream in(file_, std::ios::binary);
    if (in) f->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        why = "cannot read font \"" + file_.string() + "\"";
    } else if (f->bytes.empty()) {
        why = "font \"" + file_.string() + "\" is empty or missing";
    } else {
        const int offset = stbtt_GetFontOffsetForIndex(f->bytes.data(), 0);
        if (offset < 0 || !stbtt_InitFont(&f->info, f->bytes.data(), offset))
            why = "font \"" + file_.string() + "\" is not a TrueType font";
    }
    if (!why.empty()) {
        std::fprintf(stderr, "lightshow: %s; labels are left out\n", why.c_str());
        return false;
    }
    int gap = 0;
    stbtt_GetFontVMetrics(&f->info, &f->ascent, &f->descent, &gap);
    // Stored only after every check has passed, so a non-null face_ means the font and its metrics
    // can be used.
    face_ = std::move(f);
    return true;
}

int label_font::text_width(std::string_view text, int pixels) {
    if (!ready() || pixels <= 0) return 0;
    const float scale = stbtt_ScaleForMappingEmToPixels(&face_->info, static_cast<float>(pixels));
    std::vector<float> pen;
    // Rounded up from the same layout that draw() uses, so the measured width equals the width of
    // the mask drawn at that size.
    return static_cast<int>(std::ceil(face_->layout(face_->glyphs(text), scale, pen)));
}

text_mask label_font::draw(std::string_view text, int pixels) {
    text_mask m;
    if (!ready() || pixels <= 0 || text.empty()) return m;
    const face& f = *face_;
    const float scale = stbtt_ScaleForMappingEmToPixels(&f.info, static_cast<float>(pixels));
    const std::vector<int> g = f.glyphs(text);
    std::vector<float> pen;
    m.width = static_cast<int>(std::ceil(f.layout(g, scale, pen)));
    // Rows from the mask's top to the baseline. With ascent 1900, descent -480 and scale 0.01, the
    // baseline is 19 and the height 19 + 5 = 24.
    const int baseline = static_cast<int>(std::lround(f.ascent * scale));
    m.height = baseline - static_cast<int>(std::lround(f.descent * scale));
    if (m.width <= 0 || m.height <= 0) return {};
    m.coverage.assign(static_cast<std::size_t>(m.width) * m.height, 0);
    std::vector<unsigned char> glyph;
    for (std::size_t k = 0; k < g.size(); ++k) {
        // The pen splits into a whole pixel and a fraction: 12.25 rasterises with shift 0.25 and
        // is placed from column 12.
        const float shift = pen[k] - std::floor(pen[k]);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBoxSubpixel(&f.info, g[k], scale, scale, shift, 0.0f, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0;
        const int gh = y1 - y0;
        // A glyph without ink, such as a space, draws nothing; its advance is already in the next
        // pen position.
        if (gw <= 0 || gh <= 0) continue;
        glyph.assign(static_cast<std::size_t>(gw) * gh, 0);
        stbtt_MakeGlyphBitmapSubpixel(&f.info, glyph.data(), gw, gh, gw, scale, scale, shift, 0.0f, g[k]);
        const int left = static_cast<int>(std::floor(pen[k])) + x0;
        const int top = baseline + y0;
        // Ink reaching outside the mask is clipped: with left at -2, copying starts at glyph
        // column 2.
        for (int y = std::max(0, -top); y < gh && top + y < m.height; ++y)
            for (int x = std::max(0, -left); x < gw && left + x < m.width; ++x) {
                std::uint8_t& c = m.coverage[static_cast<std::size_t>(top + y) * m.width + left + x];
                // The sum is computed as int, so 200 + 100 is capped at 255 instead of wrapping to
                // 44.
                c = static_cast<std::uint8_t>(std::min(255, c + glyph[static_cast<std::size_t>(y) * gw + x]));
            }
    }
    return m;
}

std::filesystem::path default_font_file() {
    return engine::default_build_file().parent_path() / "fonts" / "DejaVuSans-Bold.ttf";
}

}  // namespace render::detail
