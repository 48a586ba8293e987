// The timeline and the drawn cycle, on chains built in code: the phases the timeline reads off
// the fields, the sweep's diagonal in its cells, and the cycle lengths a looping file needs.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/world.hpp"
#include "light_chain/light_chain.hpp"
#include "render/cycle.hpp"
#include "render/timeline.hpp"
#include "scene_switch/scene_switch.hpp"
#include "support/scenes.hpp"
#include "support/types.hpp"

namespace {

const engine::registry& types() { return test_support::program_types(); }

engine::build chain_build(const char* type, const char* prefix, int lights) {
    engine::build b;
    test_support::chain_scene_options o;
    o.type = types().find(type);
    o.prefix = prefix;
    o.lights = lights;
    b.scenes.push_back(test_support::chain_scene(o, *b.sprites));
    return b;
}

Uint8 red_at(const SDL_Surface& s, const SDL_Rect& r) {
    return static_cast<const Uint8*>(s.pixels)[(r.y + r.h / 2) * s.pitch + (r.x + r.w / 2) * 4];
}

TEST(Timeline, ShowsTheSweepAsADiagonalAndMarksEveryPhaseOfTheCycle) {
    const engine::build b = chain_build("dritat_tek_cift33", "drita", 34);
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
    EXPECT_EQ(changes, (std::vector<p>{p::forward, p::backward, p::even_flash, p::odd_flash, p::even_flash,
                                       p::odd_flash, p::even_flash, p::odd_flash, p::even_flash, p::odd_flash,
                                       p::forward}));

    const render::canvas pic = t.draw();
    const SDL_Rect last = t.cell(0, 33, 473);
    EXPECT_GE(pic->w, last.x + last.w);
    EXPECT_GE(pic->h, last.y + last.h);
    EXPECT_LE(pic->w, 1600);  // a sensible size for one cycle
    EXPECT_LE(pic->h, 600);
    EXPECT_GT(red_at(*pic, t.cell(0, 0, 0)), 200);   // lit
    EXPECT_LT(red_at(*pic, t.cell(0, 0, 39)), 40);   // out
    EXPECT_GT(red_at(*pic, t.cell(0, 33, 39)), 200);
}

TEST(ShowCycle, IsOneWholePhaseCycleStartingWhereTheShowRepeats) {
    struct row {
        const char* type;
        const char* prefix;
        int lights;
        std::int64_t length;
    };
    for (const row r : {row{"dritat_tek_cift33", "drita", 34, 474}, row{"dritatpasq", "4drita", 34, 474},
                        row{"dritat_tek_cift40", "-drita", 41, 502}}) {
        const engine::build b = chain_build(r.type, r.prefix, r.lights);
        const render::show_cycle c = render::find_cycle(b, 0, 1, 10000, nullptr);
        EXPECT_EQ(c.length, r.length) << r.type;
        // Untouched lights show their loaded tint (alpha 1) until the first lap reaches them, so
        // frame 1 does not recur; the cycle starts one cycle in.
        EXPECT_EQ(c.first_frame, 1 + r.length) << r.type;
    }
}

TEST(ShowCycle, OfAMixedSceneIsTheLeastCommonMultiple) {
    engine::build b = chain_build("dritat_tek_cift33", "drita", 34);
    test_support::chain_scene_options o = test_support::chain_of("dritat_tek_cift40");
    for (auto& obj : test_support::chain_scene(o, *b.sprites).objects) b.scenes[0].objects.push_back(obj);
    EXPECT_EQ(render::find_cycle(b, 0, 1, 200000, nullptr).length, 118974);  // lcm(474, 502)
    EXPECT_THROW(render::find_cycle(b, 0, 1, 1000, nullptr), std::runtime_error);
}

}  // namespace
