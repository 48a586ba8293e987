// The timeline on chains built in code: the phases it reads off the fields and the sweep's
// diagonal in its cells.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/world.hpp"
#include "light_chain/light_chain.hpp"
#include "outputs/timeline.hpp"
#include "scene_switch/scene_switch.hpp"
#include "support/scenes.hpp"
#include "support/types.hpp"

namespace {

engine::build chain_build(const char* type) {
    engine::build b;
    b.scenes.push_back(test_support::chain_scene(test_support::chain_of(type), *b.sprites));
    return b;
}

std::uint8_t red_at(const render::canvas& s, const render::rect& r) {
    return s.pixels()[(r.y + r.h / 2) * s.stride() + (r.x + r.w / 2) * 4];
}

TEST(Timeline, ShowsTheSweepAsADiagonalAndMarksEveryPhaseOfTheCycle) {
    const engine::build b = chain_build("dritat_tek_cift33");
    engine::world w(b);
    w.start(0);
    render::timeline t;
    for (int f = 1; f <= 474; ++f) {
        w.step();
        t.record(w.current(), f);
    }
    ASSERT_EQ(t.bands(), 1u);
    ASSERT_EQ(t.lights(0), 34);
    ASSERT_EQ(t.frames(), 474);

    // The forward sweep: light 0 lit in frame 1 and out by frame 40 while light 33 is lit.
    EXPECT_EQ(t.alpha(0, 0, 0), 1.0f);
    EXPECT_EQ(t.alpha(0, 0, 39), 0.0f);
    EXPECT_EQ(t.alpha(0, 33, 39), 1.0f);

    using p = render::chain_phase;
    std::vector<p> changes{t.phase(0, 0)};
    for (int c = 1; c < 474; ++c)
        if (t.phase(0, c) != changes.back()) changes.push_back(t.phase(0, c));
    EXPECT_EQ(changes,
              (std::vector<p>{p::forward, p::backward, p::even_flash, p::odd_flash, p::even_flash, p::odd_flash,
                              p::even_flash, p::odd_flash, p::even_flash, p::odd_flash, p::forward}));

    const render::canvas pic = t.draw();
    const render::rect last = t.cell(0, 33, 473);
    EXPECT_GE(pic.width(), last.x + last.w);
    EXPECT_GE(pic.height(), last.y + last.h);
    EXPECT_LE(pic.width(), 1600);  // a sensible size for one cycle
    EXPECT_LE(pic.height(), 600);
    EXPECT_GT(red_at(pic, t.cell(0, 0, 0)), 200);  // lit
    EXPECT_LT(red_at(pic, t.cell(0, 0, 39)), 40);  // out
    EXPECT_GT(red_at(pic, t.cell(0, 33, 39)), 200);
}

}  // namespace
