// Animated GIF output, written by our own code: one global palette picked from sample frames,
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
#include "outputs/outputs.hpp"
#include "system_memory.hpp"

namespace render {
namespace {

// Red, green and blue weighted roughly as the eye weighs them: every colour comparison of the
// palette (its choice, its refinement, and the mix a colour is shown with) goes through these.
template <class T>
constexpr T weighted_dot(T r1, T g1, T b1, T r2, T g2, T b2) noexcept {
    return 3 * r1 * r2 + 4 * g1 * g2 + 2 * b1 * b2;
}
template <class T>
constexpr T weighted_distance(T dr, T dg, T db) noexcept {  // of a colour difference, squared
    return weighted_dot(dr, dg, db, dr, dg, db);
}

struct entry {
    float c[3];  // the mean colour of the bin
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

// ---- palette -------------------------------------------------------------------------------

namespace {

constexpr std::size_t bin_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    return static_cast<std::size_t>((r >> 2) << 12 | (g >> 2) << 6 | (b >> 2));
}

// A tally's 32-bit sums of the low bits hold at least this many pixels (3 a pixel at most).
constexpr std::uint64_t tally_pixels = std::uint64_t{1} << 30;

}  // namespace

palette_builder::palette_builder() : bins_(1u << 18) {}

void palette_builder::add(const canvas_view& canvas) {
    tally counts;
    counts.add(canvas);
    counts.add_to(*this);
}

palette_builder::tally::tally() = default;

void palette_builder::tally::add(const canvas_view& canvas) {
    if (bins_.empty()) bins_.resize(1u << 18);  // by the thread that counts, on its first frame
    for (int y = 0; y < canvas.height; ++y) {
        if (pixels_ + static_cast<std::uint64_t>(canvas.width) > tally_pixels) spill();
        pixels_ += static_cast<std::uint64_t>(canvas.width);
        const std::uint8_t* row = canvas.row(y);
        for (int x = 0; x < canvas.width; ++x) {
            const std::uint8_t r = row[x * 4], g = row[x * 4 + 1], b = row[x * 4 + 2];
            small_bin& k = bins_[bin_of(r, g, b)];
            ++k.count;
            k.r += r & 3u;
            k.g += g & 3u;
            k.b += b & 3u;
        }
    }
}

// Adds the small bins to full ones and empties them: a bin's channel sum is its count times the
// bin's own six high bits (times 4), plus the low bits counted.
void palette_builder::tally::fold_into(std::vector<bin>& full) {
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        small_bin& k = bins_[i];
        if (!k.count) continue;
        bin& to = full[i];
        to.count += k.count;
        to.r += std::uint64_t{k.count} * ((i >> 12) << 2) + k.r;
        to.g += std::uint64_t{k.count} * (((i >> 6) & 63) << 2) + k.g;
        to.b += std::uint64_t{k.count} * ((i & 63) << 2) + k.b;
        k = {};
    }
    pixels_ = 0;
}

void palette_builder::tally::spill() {
    if (spilt_.empty()) spilt_.resize(1u << 18);
    fold_into(spilt_);
}

void palette_builder::tally::add_to(palette_builder& into) {
    fold_into(into.bins_);
    for (std::size_t i = 0; i < spilt_.size(); ++i) {
        const bin& from = spilt_[i];
        bin& to = into.bins_[i];
        to.count += from.count;
        to.r += from.r;
        to.g += from.g;
        to.b += from.b;
    }
    std::vector<bin>().swap(spilt_);
}

namespace {

// Counts the sample frames it is given, and adds them to the builder when its pass ends.
class sample_counter final : public frame_encoder {
public:
    explicit sample_counter(palette_builder& into) : into_(into) {}
    void encode(const canvas_view& canvas, encoded_frame& out) override {
        counts_.add(canvas);
        out.bytes.clear();
    }
    void finish() override { counts_.add_to(into_); }

private:
    palette_builder& into_;
    palette_builder::tally counts_;
};

}  // namespace

std::unique_ptr<frame_encoder> palette_sampler::make_encoder() const { return std::make_unique<sample_counter>(into_); }

namespace {

// A run of the colour list, [begin, end): one palette entry in the making.
struct box {
    std::size_t begin, end;
};

// Median cut. A box's claim to be split grows with its colour range and with the square root of
// its pixel count, so the large dark background does not take every entry from the small, bright
// glows the eye looks at. Sorts `entries` within the boxes it makes.
std::vector<box> median_cut(std::vector<entry>& entries, int max_colors) {
    // A box's claim and the axis it would be cut along, worked out once when it is made: only
    // the box being cut has its entries reordered, and neither depends on their order.
    struct claim {
        double score = 0;  // 0: never cut (a single colour)
        int axis = 0;
    };
    const auto claim_of = [&](const box& bx) {
        claim c;
        if (bx.end - bx.begin < 2) return c;
        float lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        std::uint64_t n = 0;
        for (std::size_t i = bx.begin; i < bx.end; ++i) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], entries[i].c[k]);
                hi[k] = std::max(hi[k], entries[i].c[k]);
            }
            n += entries[i].count;
        }
        for (int k = 1; k < 3; ++k)
            if (hi[k] - lo[k] > hi[c.axis] - lo[c.axis]) c.axis = k;
        const float range = hi[c.axis] - lo[c.axis];
        c.score = range * std::sqrt(static_cast<double>(n));
        return c;
    };
    std::vector<box> boxes{{0, entries.size()}};
    std::vector<claim> claims{claim_of(boxes[0])};
    while (static_cast<int>(boxes.size()) < max_colors) {
        double best_score = 0;
        std::size_t best = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (claims[i].score > best_score) {
                best_score = claims[i].score;
                best = i;
            }
        if (best == boxes.size()) break;  // every box holds a single colour
        const int best_axis = claims[best].axis;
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
        claims[best] = claim_of(boxes[best]);
        boxes.push_back({cut, bx.end});
        claims.push_back(claim_of(boxes.back()));
    }
    return boxes;
}

// The pixel-weighted mean colour of each box.
std::vector<std::array<double, 3>> box_centres(const std::vector<entry>& entries, const std::vector<box>& boxes) {
    std::vector<std::array<double, 3>> centres;
    for (const box& bx : boxes) {
        double s[3] = {0, 0, 0}, n = 0;
        for (std::size_t i = bx.begin; i < bx.end; ++i) {
            for (int c = 0; c < 3; ++c) s[c] += entries[i].c[c] * entries[i].count;
            n += static_cast<double>(entries[i].count);
        }
        centres.push_back({s[0] / n, s[1] / n, s[2] / n});
    }
    return centres;
}

// Finds the centre nearest to a colour, the first of equals, as a scan of every centre would, but
// looking only near it: from a first guess, then through the centres in order of green, outward
// from the colour's green; a side ends where the green term alone exceeds the best distance so
// far, since the other terms only add to it.
class nearest_centres {
public:
    explicit nearest_centres(const std::vector<std::array<double, 3>>& centres) : centres_(centres) {
        order_.resize(centres.size());
        for (std::size_t k = 0; k < order_.size(); ++k) order_[k] = k;
        std::sort(order_.begin(), order_.end(),
                  [&](std::size_t a, std::size_t b) { return centres[a][1] < centres[b][1]; });
        greens_.resize(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) greens_[i] = centres[order_[i]][1];
    }

    std::size_t of(const entry& e, std::size_t guess) const noexcept {
        std::size_t best = guess;
        double best_d =
            weighted_distance(e.c[0] - centres_[guess][0], e.c[1] - centres_[guess][1], e.c[2] - centres_[guess][2]);
        const auto visit = [&](std::size_t i) {
            const std::size_t k = order_[i];
            const double dg = e.c[1] - centres_[k][1];
            if (4 * dg * dg > best_d) return false;  // and so every centre further this way
            const double dr = e.c[0] - centres_[k][0], db = e.c[2] - centres_[k][2];
            const double d = weighted_distance(dr, dg, db);
            if (d < best_d || (d == best_d && k < best)) {
                best_d = d;
                best = k;
            }
            return true;
        };
        const auto from = static_cast<std::size_t>(std::lower_bound(greens_.begin(), greens_.end(), double{e.c[1]}) -
                                                   greens_.begin());
        for (std::size_t i = from; i < order_.size() && visit(i); ++i) {}
        for (std::size_t i = from; i-- > 0 && visit(i);) {}
        return best;
    }

private:
    const std::vector<std::array<double, 3>>& centres_;
    std::vector<std::size_t> order_;  // centre indices by green
    std::vector<double> greens_;      // their greens, in that order
};

// A few rounds of k-means over the bins settle the centres where the pixels are.
// Each round finds every bin's nearest centre, starting from the one it had (its box's at first)
// and sharing the bins out among `threads` threads, then sums the bins in their order on this
// one, so the centres come out the same for any number of threads.
void refine(const std::vector<entry>& entries, const std::vector<box>& boxes,
            std::vector<std::array<double, 3>>& centres, int threads) {
    std::vector<std::uint8_t> nearest(entries.size());  // a palette has at most 256 centres
    for (std::size_t k = 0; k < boxes.size(); ++k)
        std::fill(nearest.begin() + static_cast<std::ptrdiff_t>(boxes[k].begin),
                  nearest.begin() + static_cast<std::ptrdiff_t>(boxes[k].end), static_cast<std::uint8_t>(k));
    constexpr std::size_t least_share = 4096;  // fewer bins a thread are not worth its start
    const std::size_t parts =
        std::clamp<std::size_t>(entries.size() / least_share, 1, static_cast<std::size_t>(std::max(threads, 1)));
    std::vector<std::array<double, 4>> sums(centres.size());
    for (int round = 0; round < 4; ++round) {
        const nearest_centres search(centres);
        const auto find = [&](std::size_t part) {
            const std::size_t from = entries.size() * part / parts, to = entries.size() * (part + 1) / parts;
            for (std::size_t i = from; i < to; ++i)
                nearest[i] = static_cast<std::uint8_t>(search.of(entries[i], nearest[i]));
        };
        std::vector<std::thread> helpers;
        for (std::size_t part = 1; part < parts; ++part) {
            try {
                helpers.emplace_back(find, part);
            } catch (const std::system_error&) {
                find(part);  // no thread to spare: found here instead
            }
        }
        find(0);
        for (std::thread& t : helpers) t.join();
        std::fill(sums.begin(), sums.end(), std::array<double, 4>{});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const entry& e = entries[i];
            std::array<double, 4>& sum = sums[nearest[i]];
            for (int c = 0; c < 3; ++c) sum[static_cast<std::size_t>(c)] += e.c[c] * e.count;
            sum[3] += static_cast<double>(e.count);
        }
        for (std::size_t k = 0; k < centres.size(); ++k)
            if (sums[k][3] > 0)
                for (int c = 0; c < 3; ++c)
                    centres[k][static_cast<std::size_t>(c)] = sums[k][static_cast<std::size_t>(c)] / sums[k][3];
    }
}

}  // namespace

gif_palette palette_builder::build(int max_colors, int threads) const {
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
    const std::vector<box> boxes = median_cut(entries, max_colors);
    std::vector<std::array<double, 3>> centres = box_centres(entries, boxes);
    refine(entries, boxes, centres, threads);
    for (const auto& c : centres) {
        auto& o = out.colors[static_cast<std::size_t>(out.size++)];
        for (int i = 0; i < 3; ++i)
            o[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(std::lround(std::clamp(c[static_cast<std::size_t>(i)], 0.0, 255.0)));
    }
    return out;
}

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
