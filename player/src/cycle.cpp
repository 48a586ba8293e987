// Cycle detection by running the show: one 64-bit hash of the drawn state per frame, then the
// shortest period that the sequence of hashes keeps, with enough frames checked that a chance
// equality of hashes or a brief lull cannot pass for a cycle.
#include "player/cycle.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/headless.hpp"

namespace app {
namespace {

struct hasher {
    std::uint64_t h = 0x243f6a8885a308d3ull;
    void add(std::uint64_t v) noexcept { h = (std::rotl(h, 5) ^ v) * 0x9e3779b97f4a7c15ull; }
    void add_shown(float v) noexcept {
        const float shown = engine::shown_channel(v);
        std::uint32_t bits;
        std::memcpy(&bits, &shown, sizeof bits);
        add(bits);
    }
    std::uint64_t done() const noexcept {
        std::uint64_t x = h;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        return x;
    }
};

}  // namespace

std::uint64_t drawn_state(const engine::scene& s) noexcept {
    hasher k;
    k.add(static_cast<std::uint64_t>(s.build_index()));
    for (const engine::scene_object& o : s.objects()) {
        k.add(o.active());
        const engine::sprite_renderer* r = o.sprite_renderer();
        if (!r) continue;
        k.add(reinterpret_cast<std::uintptr_t>(r->sprite()));
        k.add_shown(r->tint().r);
        k.add_shown(r->tint().g);
        k.add_shown(r->tint().b);
        k.add_shown(r->tint().a);
    }
    return k.done();
}

show_cycle find_cycle(const engine::build& b, int scene, const click_schedule& clicks, std::int64_t max_length) {
    constexpr std::int64_t extra = 1024;  // frames checked beyond one whole repeat
    const std::int64_t base = clicks.last_frame() + 1;
    headless_show show(b, scene, clicks);
    std::vector<std::uint64_t> drawn{0};  // drawn[f]: frame f; frame 0 is never compared
    const auto upto = [&](std::int64_t frame) {
        while (show.frame() < frame) {
            show.step();
            drawn.push_back(drawn_state(show.world().current()));
        }
    };
    const auto repeats = [&](std::int64_t from, std::int64_t to, std::int64_t p) {
        for (std::int64_t f = from; f < to; ++f) {
            upto(f + p);
            if (drawn[static_cast<std::size_t>(f)] != drawn[static_cast<std::size_t>(f + p)]) return false;
        }
        return true;
    };
    for (std::int64_t p = 1; p <= max_length; ++p) {
        const std::int64_t settled = base + p;
        if (!repeats(settled, settled + p + extra, p)) continue;
        return {repeats(base, settled, p) ? base : settled, p};
    }
    throw std::runtime_error("the show does not repeat within " + std::to_string(max_length) +
                             " frames; give --frames instead of --cycle");
}

}  // namespace app
