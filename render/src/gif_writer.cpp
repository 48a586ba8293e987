// Animated GIF output through giflib: one global palette picked from sample frames, frames
// streamed out as they come (only the changed rectangle, unchanged pixels transparent), delays in
// whole centiseconds that keep the show's real speed, and the loop-forever extension.
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "render/outputs.hpp"
#include "temp_file.hpp"

namespace render {
namespace {

// Colour distance weighted roughly as the eye weighs the channels.
inline std::int32_t distance(int r1, int g1, int b1, int r2, int g2, int b2) noexcept {
    const int dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

struct entry {
    float c[3];                  // the mean colour of the bin
    std::uint64_t count;
};

// How a colour is shown with the palette: entry `first`, or a fixed pattern of `first` and
// `second` where `second` takes `share` of 64 pixels. The pair is the one whose mix comes closest
// to the colour, with a penalty for mixing far-apart entries (a coarse pattern looks noisy), so a
// colour between two near entries is dithered and one on an entry is shown flat.
struct mix {
    std::uint8_t first = 0, second = 0, share = 0;
};

mix best_mix(const gif_palette& p, int r, int g, int b) noexcept {
    int first = 0;
    std::int32_t best_d = std::numeric_limits<std::int32_t>::max();
    for (int i = 0; i < p.size; ++i) {
        const auto& c = p.colors[static_cast<std::size_t>(i)];
        const std::int32_t d = distance(r, g, b, c[0], c[1], c[2]);
        if (d < best_d) {
            best_d = d;
            first = i;
        }
    }
    mix m{static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first), 0};
    if (best_d == 0) return m;
    const auto& a = p.colors[static_cast<std::size_t>(first)];
    const double cr = r - a[0], cg = g - a[1], cb = b - a[2];
    double best_e = best_d;
    for (int j = 0; j < p.size; ++j) {
        if (j == first) continue;
        const auto& k = p.colors[static_cast<std::size_t>(j)];
        const double dr = k[0] - a[0], dg = k[1] - a[1], db = k[2] - a[2];
        const double dd = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        const double t = (3 * cr * dr + 4 * cg * dg + 2 * cb * db) / dd;
        if (!(t > 0.0)) continue;
        const double tt = std::min(t, 1.0);
        const double er = cr - tt * dr, eg = cg - tt * dg, eb = cb - tt * db;
        const double e = 3 * er * er + 4 * eg * eg + 2 * eb * eb + 0.5 * tt * (1 - tt) * dd;
        if (e < best_e) {
            best_e = e;
            m.second = static_cast<std::uint8_t>(j);
            m.share = static_cast<std::uint8_t>(std::lround(tt * 64));
        }
    }
    if (m.share == 0) m.second = m.first;
    return m;
}

}  // namespace

// ---- palette -------------------------------------------------------------------------------

palette_builder::palette_builder() : bins_(1u << 18) {}

void palette_builder::add(const canvas_view& canvas) {
    for (int y = 0; y < canvas.height; ++y) {
        const std::uint8_t* row = canvas.row(y);
        for (int x = 0; x < canvas.width; ++x) {
            const std::uint8_t r = row[x * 4], g = row[x * 4 + 1], b = row[x * 4 + 2];
            bin& k = bins_[static_cast<std::size_t>((r >> 2) << 12 | (g >> 2) << 6 | (b >> 2))];
            ++k.count;
            k.r += r;
            k.g += g;
            k.b += b;
        }
    }
}

gif_palette palette_builder::build(int max_colors) const {
    max_colors = std::clamp(max_colors, 1, 256);
    std::vector<entry> entries;
    for (const bin& k : bins_)
        if (k.count)
            entries.push_back({{static_cast<float>(k.r) / k.count, static_cast<float>(k.g) / k.count,
                                static_cast<float>(k.b) / k.count},
                               k.count});
    gif_palette out;
    if (entries.empty()) {
        out.size = 1;
        return out;
    }

    // Median cut. A box's claim to be split grows with its colour range and with the square root
    // of its pixel count, so the large dark background does not take every entry from the small,
    // bright glows the eye looks at.
    struct box {
        std::size_t begin, end;
    };
    std::vector<box> boxes{{0, entries.size()}};
    const auto extent = [&](const box& bx, int& axis) {
        float lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (std::size_t i = bx.begin; i < bx.end; ++i)
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], entries[i].c[c]);
                hi[c] = std::max(hi[c], entries[i].c[c]);
            }
        axis = 0;
        for (int c = 1; c < 3; ++c)
            if (hi[c] - lo[c] > hi[axis] - lo[axis]) axis = c;
        return hi[axis] - lo[axis];
    };
    while (static_cast<int>(boxes.size()) < max_colors) {
        double best_score = 0;
        std::size_t best = boxes.size();
        int best_axis = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2) continue;
            int axis = 0;
            const float range = extent(boxes[i], axis);
            std::uint64_t n = 0;
            for (std::size_t j = boxes[i].begin; j < boxes[i].end; ++j) n += entries[j].count;
            const double score = range * std::sqrt(static_cast<double>(n));
            if (score > best_score) {
                best_score = score;
                best = i;
                best_axis = axis;
            }
        }
        if (best == boxes.size()) break;  // every box holds a single colour
        const box bx = boxes[best];
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(bx.begin);
        const auto last = entries.begin() + static_cast<std::ptrdiff_t>(bx.end);
        std::sort(first, last, [&](const entry& a, const entry& b) { return a.c[best_axis] < b.c[best_axis]; });
        std::uint64_t total = 0;
        for (auto it = first; it != last; ++it) total += it->count;
        std::uint64_t acc = 0;
        std::size_t cut = bx.begin;
        while (cut < bx.end - 1 && (acc += entries[cut].count) < total / 2) ++cut;
        cut = std::clamp(cut + 1, bx.begin + 1, bx.end - 1);
        boxes[best] = {bx.begin, cut};
        boxes.push_back({cut, bx.end});
    }

    std::vector<std::array<double, 3>> centres;
    for (const box& bx : boxes) {
        double s[3] = {0, 0, 0}, n = 0;
        for (std::size_t i = bx.begin; i < bx.end; ++i) {
            for (int c = 0; c < 3; ++c) s[c] += entries[i].c[c] * entries[i].count;
            n += static_cast<double>(entries[i].count);
        }
        centres.push_back({s[0] / n, s[1] / n, s[2] / n});
    }

    // A few rounds of k-means over the bins settle the centres where the pixels are.
    std::vector<std::array<double, 4>> sums(centres.size());
    for (int round = 0; round < 4; ++round) {
        std::fill(sums.begin(), sums.end(), std::array<double, 4>{});
        for (const entry& e : entries) {
            std::size_t best = 0;
            double best_d = std::numeric_limits<double>::max();
            for (std::size_t k = 0; k < centres.size(); ++k) {
                const double dr = e.c[0] - centres[k][0], dg = e.c[1] - centres[k][1],
                             db = e.c[2] - centres[k][2];
                const double d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (d < best_d) {
                    best_d = d;
                    best = k;
                }
            }
            for (int c = 0; c < 3; ++c) sums[best][static_cast<std::size_t>(c)] += e.c[c] * e.count;
            sums[best][3] += static_cast<double>(e.count);
        }
        for (std::size_t k = 0; k < centres.size(); ++k)
            if (sums[k][3] > 0)
                for (int c = 0; c < 3; ++c) centres[k][static_cast<std::size_t>(c)] = sums[k][static_cast<std::size_t>(c)] / sums[k][3];
    }

    for (const auto& c : centres) {
        auto& o = out.colors[static_cast<std::size_t>(out.size++)];
        for (int i = 0; i < 3; ++i) o[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(std::clamp(c[static_cast<std::size_t>(i)], 0.0, 255.0)));
    }
    return out;
}

// ---- timing --------------------------------------------------------------------------------

gif_timing::gif_timing(int fps, std::int64_t steps)
    : fps_(std::max(fps, 1)),
      steps_(std::max<std::int64_t>(steps, 0)),
      stride_(std::max(1, (3 * fps_ + 99) / 100)),
      frames_(steps_ == 0 ? 0 : std::max<std::int64_t>(1, steps_ / stride_)) {}

bool gif_timing::starts_frame(std::int64_t step) const noexcept {
    return step >= 0 && step % stride_ == 0 && step / stride_ < frames_;
}

std::int64_t gif_timing::start_of(std::int64_t gif_frame) const noexcept {
    return gif_frame >= frames_ ? steps_ : gif_frame * stride_;
}

int gif_timing::delay_cs(std::int64_t gif_frame) const noexcept {
    const auto cs = [&](std::int64_t step) { return step * 100 / fps_; };
    return static_cast<int>(cs(start_of(gif_frame + 1)) - cs(start_of(gif_frame)));
}

std::int64_t gif_timing::total_cs() const noexcept { return steps_ * 100 / fps_; }

// ---- writer --------------------------------------------------------------------------------

namespace {
constexpr int transparent_index = 255;

// The 8x8 Bayer matrix: the rank (0..63) at which a pixel switches to the second colour of its
// mix. The same rank at the same pixel in every frame, so the pattern never flickers and
// unchanged pixels stay unchanged from frame to frame.
constexpr std::uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// The mix of each colour met, in a fixed-size open-addressed table: bounded memory, and colours
// beyond its capacity are worked out afresh each time instead of cached.
class mix_cache {
public:
    explicit mix_cache(const gif_palette& p) : palette_(p), slots_(1u << 20) {}
    mix find(std::uint32_t rgb) {
        const std::uint32_t key = rgb + 1;  // 0 marks an empty slot
        std::size_t at = (rgb * 0x9e3779b1u) >> 12;
        for (int probe = 0; probe < 16; ++probe, at = (at + 1) & (slots_.size() - 1)) {
            slot& s = slots_[at];
            if (s.key == key) return s.value;
            if (s.key == 0) {
                s.key = key;
                s.value = compute(rgb);
                return s.value;
            }
        }
        return compute(rgb);
    }

private:
    struct slot {
        std::uint32_t key = 0;
        mix value;
    };
    mix compute(std::uint32_t rgb) const {
        return best_mix(palette_, static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255),
                        static_cast<int>(rgb & 255));
    }
    const gif_palette& palette_;
    std::vector<slot> slots_;
};

}  // namespace

struct gif_writer::impl {
    detail::temp_file file;
    int width, height;
    gif_options options;
    gif_timing timing;
    GifFileType* gif = nullptr;
    std::int64_t written = 0;
    std::vector<std::uint8_t> previous, current, line;
    mix_cache mixes{options.palette};

    impl(std::filesystem::path path, int w, int h, gif_options o)
        : file(std::move(path)), width(w), height(h), options(std::move(o)), timing(options.fps, options.steps),
          previous(static_cast<std::size_t>(w) * h), current(previous.size()), line(static_cast<std::size_t>(w)) {}

    [[noreturn]] void fail(int code) const {
        // A failed write is the system's to explain (a full disk), not giflib's "failed to write".
        if ((code == E_GIF_ERR_WRITE_FAILED || code == E_GIF_ERR_DISK_IS_FULL || code == E_GIF_ERR_CLOSE_FAILED) &&
            errno != 0)
            throw std::runtime_error("cannot write " + detail::quoted(file.destination()) + ": " + std::strerror(errno));
        throw std::runtime_error("cannot write " + detail::quoted(file.destination()) + ": " +
                                 (GifErrorString(code) ? GifErrorString(code) : "giflib error"));
    }
    void check(int result) const {
        if (result == GIF_ERROR) fail(gif->Error);
    }
};

gif_writer::gif_writer(std::filesystem::path file, int width, int height, gif_options options) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw std::runtime_error("cannot write " + detail::quoted(file) + ": a GIF is 1 to 65535 pixels a side");
    if (options.palette.size < 1 || options.palette.size > 255)
        throw std::runtime_error("cannot write " + detail::quoted(file) + ": the palette needs 1 to 255 colours");
    impl_ = std::make_unique<impl>(std::move(file), width, height, std::move(options));
    impl& m = *impl_;

    int err = 0;
    const int fd = m.file.release_fd();
    m.gif = EGifOpenFileHandle(fd, &err);
    if (!m.gif) {
        ::close(fd);
        m.fail(err);
    }
    EGifSetGifVersion(m.gif, true);

    GifColorType colors[256] = {};
    for (int i = 0; i < m.options.palette.size; ++i) {
        const auto& c = m.options.palette.colors[static_cast<std::size_t>(i)];
        colors[i] = {c[0], c[1], c[2]};
    }
    ColorMapObject* map = GifMakeMapObject(256, colors);
    if (!map) m.fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    const int screen = EGifPutScreenDesc(m.gif, width, height, 8, 0, map);
    GifFreeMapObject(map);
    m.check(screen);

    // Loop forever: the application extension NETSCAPE2.0 with a loop count of 0.
    static const GifByteType app_id[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    m.check(EGifPutExtensionLeader(m.gif, APPLICATION_EXT_FUNC_CODE));
    m.check(EGifPutExtensionBlock(m.gif, sizeof app_id, app_id));
    m.check(EGifPutExtensionBlock(m.gif, sizeof loop, loop));
    m.check(EGifPutExtensionTrailer(m.gif));
}

gif_writer::~gif_writer() {
    if (impl_ && impl_->gif) {
        int err = 0;
        EGifCloseFile(impl_->gif, &err);  // the temporary file is removed with impl_
    }
}

bool gif_writer::wants(std::int64_t show_frame) const {
    return impl_->timing.starts_frame(show_frame - impl_->options.first_frame);
}

void gif_writer::add(const canvas_view& canvas, std::int64_t show_frame) {
    impl& m = *impl_;
    if (!wants(show_frame)) return;
    if (canvas.width != m.width || canvas.height != m.height || canvas.format != pixel_format::rgba)
        throw std::runtime_error("cannot write " + detail::quoted(m.file.destination()) +
                                 ": frame is not a " + std::to_string(m.width) + "x" +
                                 std::to_string(m.height) + " RGBA canvas");

    for (int y = 0; y < m.height; ++y) {
        const std::uint8_t* row = canvas.row(y);
        std::uint8_t* out = m.current.data() + static_cast<std::size_t>(y) * m.width;
        const std::uint8_t* rank = bayer[y & 7];
        for (int x = 0; x < m.width; ++x) {
            const mix k = m.mixes.find(std::uint32_t{row[x * 4]} << 16 | std::uint32_t{row[x * 4 + 1]} << 8 |
                                       row[x * 4 + 2]);
            out[x] = rank[x & 7] < k.share ? k.second : k.first;
        }
    }

    // The rectangle that changed since the last frame; the first frame is whole.
    int left = 0, top = 0, right = m.width - 1, bottom = m.height - 1;
    const bool first = m.written == 0;
    if (!first) {
        left = m.width;
        top = m.height;
        right = -1;
        bottom = -1;
        for (int y = 0; y < m.height; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * m.width;
            if (std::memcmp(&m.current[at], &m.previous[at], static_cast<std::size_t>(m.width)) == 0) continue;
            top = std::min(top, y);
            bottom = y;
            for (int x = 0; x < m.width; ++x)
                if (m.current[at + x] != m.previous[at + x]) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        }
        if (right < 0) left = top = right = bottom = 0;  // nothing changed: one transparent pixel
    }

    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = m.timing.delay_cs(m.written);
    gcb.TransparentColor = first ? NO_TRANSPARENT_COLOR : transparent_index;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    m.check(EGifPutExtension(m.gif, GRAPHICS_EXT_FUNC_CODE, sizeof ext, ext));

    const int w = right - left + 1, h = bottom - top + 1;
    m.check(EGifPutImageDesc(m.gif, left, top, w, h, false, nullptr));
    for (int y = top; y <= bottom; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * m.width;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t c = m.current[at + left + x];
            m.line[static_cast<std::size_t>(x)] =
                first || c != m.previous[at + left + x] ? c : static_cast<std::uint8_t>(transparent_index);
        }
        m.check(EGifPutLine(m.gif, m.line.data(), w));
    }
    std::swap(m.previous, m.current);
    ++m.written;
}

void gif_writer::finish() {
    impl& m = *impl_;
    if (m.written != m.timing.frames())
        throw std::runtime_error("cannot write " + detail::quoted(m.file.destination()) + ": got " +
                                 std::to_string(m.written) + " of its " +
                                 std::to_string(m.timing.frames()) + " frames");
    int err = 0;
    GifFileType* gif = std::exchange(m.gif, nullptr);
    if (EGifCloseFile(gif, &err) == GIF_ERROR) m.fail(err);
    m.file.commit();
}

}  // namespace render
