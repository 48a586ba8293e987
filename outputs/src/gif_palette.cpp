// The GIF output's one global palette: colours counted from sample frames in 6-bit bins (each
// thread its own tally, added together when its pass ends), then median cut weighted towards the
// bright glows, refined on several threads towards the colours' own centres.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "gif_colour.hpp"
#include "outputs/outputs.hpp"

namespace render {
namespace {

struct entry {
    float c[3];  // the mean colour of the bin
    std::uint64_t count;
};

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

}  // namespace render
