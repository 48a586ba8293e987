// The drawn cycle a looping file needs, on chains built in code: its length for each chain type
// and for a scene that mixes them, and where it starts.
#include <stdexcept>

#include <gtest/gtest.h>

#include "player/cycle.hpp"
#include "support/scenes.hpp"
#include "support/types.hpp"

namespace {

const app::click_schedule no_clicks;

engine::build chain_build(const char* type) {
    engine::build b;
    b.scenes.push_back(test_support::chain_scene(test_support::chain_of(type), *b.sprites));
    return b;
}

TEST(ShowCycle, IsOneWholePhaseCycleStartingWhereTheShowRepeats) {
    for (const test_support::chain_variant& v : test_support::chain_variants) {
        const engine::build b = chain_build(v.type);
        const app::show_cycle c = app::find_cycle(b, 0, no_clicks, 10000);
        EXPECT_EQ(c.length, v.cycle) << v.type;
        // Untouched lights show their loaded tint (alpha 1) until the first lap reaches them, so
        // frame 1 does not recur; the cycle starts one cycle in.
        EXPECT_EQ(c.first_frame, 1 + v.cycle) << v.type;
    }
}

TEST(ShowCycle, OfAMixedSceneIsTheLeastCommonMultiple) {
    engine::build b = chain_build("dritat_tek_cift33");
    test_support::chain_scene_options o = test_support::chain_of("dritat_tek_cift40");
    for (auto& obj : test_support::chain_scene(o, *b.sprites).objects) b.scenes[0].objects.push_back(obj);
    EXPECT_EQ(app::find_cycle(b, 0, no_clicks, 200000).length, 118974);  // lcm(474, 502)
    EXPECT_THROW(app::find_cycle(b, 0, no_clicks, 1000), std::runtime_error);
}

}  // namespace
