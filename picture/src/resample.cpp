// Separable resizing of sprite pictures: one pass along rows, one along columns, each with the
// taps worked out once per axis. Edges are clamped, so an opaque picture stays opaque to its rim.
#include "picture/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace render::detail {
namespace {

struct taps {
    std::vector<int> first;      // per output sample: the first source sample it reads
    std::vector<int> count;      // how many it reads
    std::vector<float> weights;  // count[i] weights per output sample, summing to 1
    std::vector<int> start;      // where output sample i's weights begin
};

// Taps of output samples first .. first + n - 1 of `dst_n` made from `src_n` source samples.
taps make_taps(int src_n, int dst_n, int first_out, int n) {
    taps t;
    t.first.resize(static_cast<std::size_t>(n));
    t.count.resize(static_cast<std::size_t>(n));
    t.start.resize(static_cast<std::size_t>(n));
    const double ratio = static_cast<double>(src_n) / dst_n;
    const double radius = std::max(1.0, ratio);  // in source samples
    std::vector<double> w;
    for (int i = 0; i < n; ++i) {
        const double centre = (first_out + i + 0.5) * ratio - 0.5;
        const int k0 = static_cast<int>(std::floor(centre - radius));
        const int k1 = static_cast<int>(std::ceil(centre + radius));
        w.clear();
        double sum = 0.0;
        for (int k = k0; k <= k1; ++k) {
            w.push_back(std::max(0.0, 1.0 - std::abs(k - centre) / radius));
            sum += w.back();
        }
        // Clamp to the edge: taps beyond it read the rim sample, so their weight merges into it.
        const int first = std::clamp(k0, 0, src_n - 1);
        const int last = std::clamp(k1, 0, src_n - 1);
        const auto i_ = static_cast<std::size_t>(i);
        t.first[i_] = first;
        t.count[i_] = last - first + 1;
        t.start[i_] = static_cast<int>(t.weights.size());
        t.weights.resize(t.weights.size() + static_cast<std::size_t>(t.count[i_]), 0.0f);
        float* dst = &t.weights[static_cast<std::size_t>(t.start[i_])];
        for (std::size_t j = 0; j < w.size(); ++j) {
            const int k = std::clamp(k0 + static_cast<int>(j), 0, src_n - 1);
            dst[k - first] += static_cast<float>(w[j] / sum);
        }
    }
    return t;
}

}  // namespace

namespace {

// At its own size a picture's taps are single weights of 1 (the neighbours' are 0), so filtering
// hands each pixel back unchanged and only the round trip through premultiplied floats is left:
// a function of a channel and its alpha, worked out once with the very operations the filter
// does. A backdrop drawn at its own size is then a table lookup a pixel, not two filter passes.
class own_size_table {
public:
    own_size_table() {
        for (int a = 0; a < 256; ++a) {
            const float af = a / 255.0f;
            const float shown = std::clamp(af, 0.0f, 1.0f);
            alpha_[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(std::lround(shown * 255.0f));
            for (int c = 0; c < 256; ++c) {
                const float pre = c * af;
                const float v = alpha_[static_cast<std::size_t>(a)] ? pre / shown : 0.0f;
                channel_[static_cast<std::size_t>(a) << 8 | static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    void put(const std::uint8_t* from, std::uint8_t* to) const noexcept {
        const std::size_t a = from[3];
        for (int c = 0; c < 3; ++c) to[c] = channel_[a << 8 | from[c]];
        to[3] = alpha_[a];
    }

private:
    std::uint8_t alpha_[256];
    std::uint8_t channel_[256 * 256];
};

void resample_own_size(const engine::sprite_asset& src, bool turned, const rect& part, std::uint8_t* out, int pitch) {
    static const own_size_table table;
    const int u0 = turned ? src.width - part.x - part.w : part.x;
    const int v0 = turned ? src.height - part.y - part.h : part.y;
    for (int y = 0; y < part.h; ++y) {
        const std::uint8_t* in = &src.rgba[(static_cast<std::size_t>(v0 + y) * src.width + u0) * 4];
        std::uint8_t* o = out + static_cast<std::ptrdiff_t>(turned ? part.h - 1 - y : y) * pitch;
        for (int x = 0; x < part.w; ++x) table.put(in + x * 4, o + (turned ? part.w - 1 - x : x) * 4);
    }
}

}  // namespace

void resample_filtered(const engine::sprite_asset& src, int width, int height, bool turned, const rect& part,
                       std::uint8_t* out, int pitch) {
    const int sw = src.width;
    const int sh = src.height;
    // Premultiplied source, so transparent pixels lend no colour to their neighbours.
    std::vector<float> pre(static_cast<std::size_t>(sw) * sh * 4);
    for (std::size_t p = 0; p < static_cast<std::size_t>(sw) * sh; ++p) {
        const float a = src.rgba[p * 4 + 3] / 255.0f;
        pre[p * 4 + 0] = src.rgba[p * 4 + 0] * a;
        pre[p * 4 + 1] = src.rgba[p * 4 + 1] * a;
        pre[p * 4 + 2] = src.rgba[p * 4 + 2] * a;
        pre[p * 4 + 3] = a;
    }
    // The part before the turn: the same columns and rows counted from the other side.
    const int u0 = turned ? width - part.x - part.w : part.x;
    const int v0 = turned ? height - part.y - part.h : part.y;
    const int pw = part.w;
    const int ph = part.h;
    const taps tx = make_taps(sw, width, u0, pw);
    const taps ty = make_taps(sh, height, v0, ph);

    std::vector<float> rows(static_cast<std::size_t>(pw) * sh * 4);  // resized along x
    for (int y = 0; y < sh; ++y) {
        const float* in = &pre[static_cast<std::size_t>(y) * sw * 4];
        float* o = &rows[static_cast<std::size_t>(y) * pw * 4];
        for (int x = 0; x < pw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &tx.weights[static_cast<std::size_t>(tx.start[x])];
            for (int k = 0; k < tx.count[x]; ++k) {
                const float* s = in + (tx.first[x] + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
            }
            for (int c = 0; c < 4; ++c) o[x * 4 + c] = acc[c];
        }
    }
    for (int y = 0; y < ph; ++y) {
        const int oy = turned ? ph - 1 - y : y;
        std::uint8_t* o = out + static_cast<std::ptrdiff_t>(oy) * pitch;
        const float* w = &ty.weights[static_cast<std::size_t>(ty.start[y])];
        for (int x = 0; x < pw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < ty.count[y]; ++k) {
                const float* s = &rows[(static_cast<std::size_t>(ty.first[y] + k) * pw + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
            }
            const int ox = turned ? pw - 1 - x : x;
            std::uint8_t* px = o + ox * 4;
            const float a = std::clamp(acc[3], 0.0f, 1.0f);
            const std::uint8_t a8 = static_cast<std::uint8_t>(std::lround(a * 255.0f));
            for (int c = 0; c < 3; ++c) {
                const float v = a8 ? acc[c] / a : 0.0f;
                px[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
            px[3] = a8;
        }
    }
}

namespace {

// The pictures kept while a shared_resizes exists, with the number of those that do.
struct kept_resizes {
    struct entry {
        const engine::sprite_asset* sprite;
        int width, height;
        bool turned;
        rect part;
        std::vector<std::uint8_t> pixels;  // part.w x part.h, rows packed
    };
    std::mutex m;
    int users = 0;
    std::vector<entry> entries;
    std::size_t bytes = 0;
    std::size_t max_bytes = max_resized_bytes;  // raised to the largest canvas's allowance
};

kept_resizes& kept() {
    static kept_resizes k;
    return k;
}

void resample_reporting(const engine::sprite_asset& src, int width, int height, bool turned, const rect& part,
                        std::uint8_t* out, int pitch) {
    try {
        resample_filtered(src, width, height, turned, part, out, pitch);
    } catch (const std::bad_alloc&) {
        // Said as what ran out and on what: the working memory grows with the sprite and the part.
        throw std::runtime_error("out of memory resizing sprite \"" + src.path + "\" (" + std::to_string(src.width) +
                                 "x" + std::to_string(src.height) + " to " + std::to_string(width) + "x" +
                                 std::to_string(height) + " pixels)");
    }
}

}  // namespace

shared_resizes::shared_resizes() {
    const std::lock_guard lock(kept().m);
    ++kept().users;
}

shared_resizes::~shared_resizes() {
    kept_resizes& k = kept();
    const std::lock_guard lock(k.m);
    if (--k.users == 0) {
        k.entries.clear();
        k.entries.shrink_to_fit();
        k.bytes = 0;
        k.max_bytes = max_resized_bytes;
    }
}

void allow_shared_resizes(std::size_t bytes) {
    kept_resizes& k = kept();
    const std::lock_guard lock(k.m);
    if (k.users > 0) k.max_bytes = std::max(k.max_bytes, bytes);
}

void resample(const engine::sprite_asset& src, int width, int height, bool turned, const rect& part, std::uint8_t* out,
              int pitch) {
    if (width == src.width && height == src.height) {
        // At its own size a picture needs no working memory and little time: not worth sharing.
        resample_own_size(src, turned, part, out, pitch);
        return;
    }
    kept_resizes& k = kept();
    std::unique_lock lock(k.m);
    if (k.users == 0) {
        lock.unlock();
        resample_reporting(src, width, height, turned, part, out, pitch);
        return;
    }
    const std::size_t row = static_cast<std::size_t>(part.w) * 4;
    const auto copy_out = [&](const std::vector<std::uint8_t>& from) {
        for (int y = 0; y < part.h; ++y)
            std::memcpy(out + static_cast<std::ptrdiff_t>(y) * pitch, from.data() + static_cast<std::size_t>(y) * row,
                        row);
    };
    for (const kept_resizes::entry& e : k.entries)
        if (e.sprite == &src && e.width == width && e.height == height && e.turned == turned && e.part == part) {
            copy_out(e.pixels);
            return;
        }
    // Made under the lock: another painter asking for the same picture waits and copies it.
    std::vector<std::uint8_t> made(row * static_cast<std::size_t>(part.h));
    resample_reporting(src, width, height, turned, part, made.data(), static_cast<int>(row));
    copy_out(made);
    if (made.size() > k.max_bytes) return;
    if (k.bytes + made.size() > k.max_bytes) {
        k.entries.clear();
        k.bytes = 0;
    }
    k.bytes += made.size();
    k.entries.push_back({&src, width, height, turned, part, std::move(made)});
}

}  // namespace render::detail
