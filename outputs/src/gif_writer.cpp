// Animated GIF output, written by our own code: one global palette picked from sample frames
// (gif_palette.cpp),
// frames streamed out as they come (only the changed rectangle, unchanged pixels transparent),
// delays in whole centiseconds that keep the show's real speed, and the loop-forever extension.
// Mapping a frame to the palette (the first pass) and finding its changed rectangle and
// compressing it (the second pass, which needs the frame before) run on any thread.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "files/gif_lzw.hpp"
#include "files/quote.hpp"
#include "files/temp_file.hpp"
#include "files/write_all.hpp"
#include "gif_colour.hpp"
#include "outputs/outputs.hpp"
#include "system_memory.hpp"

namespace render {
namespace {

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
        const std::int32_t d = weighted_distance(r - c[0], g - c[1], b - c[2]);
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
        const double dd = weighted_distance(dr, dg, db);
        const double t = weighted_dot(cr, cg, cb, dr, dg, db) / dd;
        if (!(t > 0.0)) continue;
        const double tt = std::min(t, 1.0);
        const double er = cr - tt * dr, eg = cg - tt * dg, eb = cb - tt * db;
        const double e = weighted_distance(er, eg, eb) + 0.5 * tt * (1 - tt) * dd;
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

// ---- timing --------------------------------------------------------------------------------

gif_timing::gif_timing(int fps, std::int64_t frames)
    : fps_(std::clamp(fps, 1, max_fps)), frames_(std::max<std::int64_t>(frames, 0)) {}

int gif_timing::delay_cs(std::int64_t gif_frame) const noexcept {
    const auto cs = [&](std::int64_t frame) { return frame * 100 / fps_; };
    return static_cast<int>(cs(gif_frame + 1) - cs(gif_frame));
}

std::int64_t gif_timing::total_cs() const noexcept { return frames_ * 100 / fps_; }

// ---- writer --------------------------------------------------------------------------------

namespace {
constexpr int transparent_index = 255;

// The 8x8 Bayer matrix: the rank (0..63) at which a pixel switches to the second colour of its
// mix. The same rank at the same pixel in every frame, so the pattern never flickers and
// unchanged pixels stay unchanged from frame to frame.
constexpr std::uint8_t bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The mix of each colour met, in a fixed-size open-addressed table shared by every thread that
// maps frames: each slot is one 64-bit word (the colour, then its mix), written once with a
// compare-and-swap, so threads never lock and never see half a slot. Bounded memory: colours
// beyond its capacity are worked out afresh each time instead of cached. What it holds changes
// only the speed, never a result. The table is asked for in huge pages where the system has them:
// lookups land all over it, and in small pages every thread would wait on the others' faults.
class mix_cache {
public:
    explicit mix_cache(const gif_palette& p) : palette_(p), slots_(detail::allocate_table(table_bytes)) {}
    mix find(std::uint32_t rgb) {
        const std::uint64_t key = std::uint64_t{rgb + 1} << 32;  // 0 marks an empty slot
        std::size_t at = (rgb * 0x9e3779b1u) >> (32 - bits);
        for (int probe = 0; probe < 16; ++probe, at = (at + 1) & (slot_count - 1)) {
            const std::atomic_ref<std::uint64_t> slot(slots_[at]);
            std::uint64_t seen = slot.load(std::memory_order_relaxed);
            if (seen == 0) {
                const mix m = compute(rgb);
                const std::uint64_t word = key | std::uint64_t{m.first} << 16 | std::uint64_t{m.second} << 8 | m.share;
                if (slot.compare_exchange_strong(seen, word, std::memory_order_relaxed)) return m;
                // Another thread took the slot meanwhile: it holds this colour or another.
            }
            if ((seen & 0xffffffff00000000u) == key)
                return {static_cast<std::uint8_t>(seen >> 16), static_cast<std::uint8_t>(seen >> 8),
                        static_cast<std::uint8_t>(seen)};
        }
        return compute(rgb);
    }

private:
    static constexpr int bits = 20;
    static constexpr std::size_t slot_count = std::size_t{1} << bits;
    static constexpr std::size_t table_bytes = slot_count * sizeof(std::uint64_t);  // a whole number of huge pages
    struct release {
        void operator()(std::uint64_t* p) const noexcept { detail::free_table(p); }
    };
    mix compute(std::uint32_t rgb) const {
        return best_mix(palette_, static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255),
                        static_cast<int>(rgb & 255));
    }
    const gif_palette& palette_;
    std::unique_ptr<std::uint64_t[], release> slots_;
};

void put_u16(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 255));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 255));
}

// First pass: the frame's palette indices (in `pixels`). Second pass: the image descriptor and
// LZW data of the rectangle that changed since the frame before (in `bytes`).
class gif_frame_encoder final : public frame_encoder {
public:
    gif_frame_encoder(mix_cache& mixes, int width, int height) : mixes_(mixes), width_(width), height_(height) {}

    void encode(const canvas_view& canvas, encoded_frame& out) override {
        if (canvas.width != width_ || canvas.height != height_ || canvas.format != pixel_format::rgba)
            throw std::runtime_error("frame is not a " + std::to_string(width_) + "x" + std::to_string(height_) +
                                     " RGBA canvas");
        out.pixels.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t* row = canvas.row(y);
            std::uint8_t* to = out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
            const std::uint8_t* rank = bayer[y & 7];
            for (int x = 0; x < width_; ++x) {
                const mix k =
                    recent(std::uint32_t{row[x * 4]} << 16 | std::uint32_t{row[x * 4 + 1]} << 8 | row[x * 4 + 2]);
                to[x] = rank[x & 7] < k.share ? k.second : k.first;
            }
        }
    }

    void encode_after(const encoded_frame* previous, encoded_frame& out) override {
        const std::uint8_t* now = out.pixels.data();
        const std::uint8_t* before = previous ? previous->pixels.data() : nullptr;
        const std::size_t w = static_cast<std::size_t>(width_);

        // The rectangle that changed since the frame before; the first frame is whole.
        int left = 0, top = 0, right = width_ - 1, bottom = height_ - 1;
        if (before) {
            left = width_;
            top = height_;
            right = -1;
            bottom = -1;
            for (int y = 0; y < height_; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * w;
                if (std::memcmp(now + at, before + at, w) == 0) continue;
                top = std::min(top, y);
                bottom = y;
                for (int x = 0; x < width_; ++x)
                    if (now[at + static_cast<std::size_t>(x)] != before[at + static_cast<std::size_t>(x)]) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            }
            if (right < 0) left = top = right = bottom = 0;  // nothing changed: one transparent pixel
        }
        const int rw = right - left + 1, rh = bottom - top + 1;
        rect_.resize(static_cast<std::size_t>(rw) * static_cast<std::size_t>(rh));
        for (int y = 0; y < rh; ++y) {
            const std::size_t at = static_cast<std::size_t>(top + y) * w + static_cast<std::size_t>(left);
            std::uint8_t* to = rect_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rw);
            for (int x = 0; x < rw; ++x) {
                const std::uint8_t c = now[at + static_cast<std::size_t>(x)];
                to[x] = !before || c != before[at + static_cast<std::size_t>(x)]
                            ? c
                            : static_cast<std::uint8_t>(transparent_index);
            }
        }

        out.bytes.clear();
        out.bytes.push_back(0x2c);  // image descriptor: position, size, no local colour table
        put_u16(out.bytes, left);
        put_u16(out.bytes, top);
        put_u16(out.bytes, rw);
        put_u16(out.bytes, rh);
        out.bytes.push_back(0);
        lzw_.compress(rect_.data(), rect_.size(), out.bytes);
    }

private:
    // The mixes this encoder met last, in a small table of its own: a frame is mostly a few
    // colours met again and again, and the shared table is further away (and written by others).
    struct recent_mix {
        std::uint32_t key = 0;  // the colour + 1; 0: empty
        mix m;
    };
    mix recent(std::uint32_t rgb) {
        recent_mix& r = recent_[(rgb * 0x9e3779b1u) >> (32 - recent_bits)];
        if (r.key != rgb + 1) r = {rgb + 1, mixes_.find(rgb)};
        return r.m;
    }
    static constexpr int recent_bits = 12;
    std::vector<recent_mix> recent_ = std::vector<recent_mix>(std::size_t{1} << recent_bits);

    mix_cache& mixes_;
    int width_, height_;
    std::vector<std::uint8_t> rect_;
    detail::gif_lzw lzw_;
};

}  // namespace

struct gif_writer::impl {
    detail::temp_file file;
    int width, height;
    gif_options options;
    gif_timing timing;
    std::int64_t written = 0;
    std::vector<std::uint8_t> out;
    mix_cache mixes{options.palette};  // shared by the encoders of every thread

    impl(std::filesystem::path path, int w, int h, const gif_options& o)
        : file(std::move(path)), width(w), height(h), options(o), timing(o.fps, o.frames) {}

    std::string where() const { return "cannot write " + engine::path_in_quotes(file.destination()); }

    void put(const std::uint8_t* data, std::size_t size) {
        if (const int err = engine::write_all(file.fd(), data, size))
            throw std::runtime_error(where() + ": " + std::strerror(err));
    }
};

gif_writer::gif_writer(std::filesystem::path file, int width, int height, gif_options options) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw std::runtime_error("cannot write " + engine::path_in_quotes(file) +
                                 ": a GIF is 1 to 65535 pixels a side");
    if (options.palette.size < 1 || options.palette.size > 255)
        throw std::runtime_error("cannot write " + engine::path_in_quotes(file) +
                                 ": the palette needs 1 to 255 colours");
    if (options.fps < 1 || options.fps > gif_timing::max_fps)
        throw std::runtime_error("cannot write " + engine::path_in_quotes(file) + ": a GIF shows 1 to " +
                                 std::to_string(gif_timing::max_fps) + " frames a second");
    impl_ = std::make_unique<impl>(std::move(file), width, height, options);
    impl& m = *impl_;

    // Header, screen descriptor with a global table of 256 colours (index 255, never a palette
    // colour, is the transparent one), and the loop-forever extension NETSCAPE2.0 with count 0.
    std::vector<std::uint8_t>& o = m.out;
    o = {'G', 'I', 'F', '8', '9', 'a'};
    put_u16(o, width);
    put_u16(o, height);
    o.insert(o.end(), {0xf7, 0, 0});  // global table, 8 bits of colour resolution, 2^(7+1) entries
    for (int i = 0; i < 256; ++i) {
        const auto& c = m.options.palette.colors[static_cast<std::size_t>(i)];
        if (i < m.options.palette.size)
            o.insert(o.end(), {c[0], c[1], c[2]});
        else
            o.insert(o.end(), {0, 0, 0});
    }
    o.insert(o.end(), {0x21, 0xff, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    m.put(o.data(), o.size());
}

gif_writer::~gif_writer() = default;  // an unfinished file goes with its temporary name

std::unique_ptr<frame_encoder> gif_writer::make_encoder() const {
    return std::make_unique<gif_frame_encoder>(impl_->mixes, impl_->width, impl_->height);
}

void gif_writer::write(const encoded_frame& frame) {
    impl& m = *impl_;
    // Graphic control extension: keep the frame (later ones draw over it), its delay, and from
    // the second frame on the transparent index that lets unchanged pixels show through.
    const bool first = m.written == 0;
    const int delay = m.timing.delay_cs(m.written);
    const std::uint8_t gce[8] = {0x21,
                                 0xf9,
                                 4,
                                 static_cast<std::uint8_t>(first ? 0x04 : 0x05),
                                 static_cast<std::uint8_t>(delay & 255),
                                 static_cast<std::uint8_t>(delay >> 8),
                                 static_cast<std::uint8_t>(transparent_index),
                                 0};
    m.put(gce, sizeof gce);
    m.put(frame.bytes.data(), frame.bytes.size());
    ++m.written;
}

void gif_writer::finish() {
    impl& m = *impl_;
    if (m.written != m.timing.frames())
        throw std::runtime_error(m.where() + ": got " + std::to_string(m.written) + " of its " +
                                 std::to_string(m.timing.frames()) + " frames");
    const std::uint8_t trailer = 0x3b;
    m.put(&trailer, 1);
    m.file.commit();
}

}  // namespace render
