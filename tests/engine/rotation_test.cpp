// Scenes that change by themselves: the frame a scene's stay ends (whole cycles of its first light
// chain, or seconds), the load carried out at the start of the next frame with the chains started
// afresh, the order, a front end switching rotation off, and bad rotation keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "support/state.hpp"
#include "support/temp_folder.hpp"
#include "support/types.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path rotating = fs::path(LIGHTSHOW_TEST_FIXTURES) / "model" / "rotation" / "build.json";

std::int32_t forward_laps(engine::world& w) {
    return test_support::read_state(*w.current().objects()[0].components()[0]).count("numeroxhirot");
}

TEST(Rotation, NextSceneLoadsAfterTheStayAtTheStartOfTheNextFrame) {
    const engine::build b = engine::load_build(rotating, test_support::program_types());
    ASSERT_TRUE(engine::rotates(b));
    engine::world w(b);
    w.start(0);
    // Scene 0 stays two cycles of its 34-light chain (474 frames each), then the order's next: 2.
    for (int f = 1; f < 948; ++f) {
        w.step();
        ASSERT_EQ(w.rotated_to(), -1) << f;
    }
    w.step();
    EXPECT_EQ(w.rotated_to(), 2);
    EXPECT_EQ(w.scene_index(), 0);  // the load waits for the next frame, as a button's does
    w.step();
    EXPECT_EQ(w.scene_index(), 2);
    // Scene 2 has no chain: a cycle is 474 frames. Then scene 1, which stays 3.5 s (210 frames).
    for (int f = 2; f <= 948; ++f) w.step();
    EXPECT_EQ(w.rotated_to(), 1);
    w.step();
    ASSERT_EQ(w.scene_index(), 1);
    EXPECT_EQ(test_support::read_state(*w.current().objects()[0].components()[0]).levels()[0], 2.0f - 0.07f);
    for (int f = 2; f <= 210; ++f) w.step();
    EXPECT_EQ(w.rotated_to(), 0);
    w.step();
    EXPECT_EQ(w.scene_index(), 0);
    EXPECT_EQ(forward_laps(w), 0);  // the chain starts again from the forward sweep
}

TEST(Rotation, AFrontEndCanSwitchItOff) {
    const engine::build b = engine::load_build(rotating, test_support::program_types());
    engine::world w(b);
    w.start(0);
    w.set_rotation(false);
    for (int f = 1; f <= 3000; ++f) w.step();
    EXPECT_EQ(w.scene_index(), 0);
    EXPECT_FALSE(w.rotation());
    w.set_rotation(true);  // the stay starts anew
    for (int f = 1; f <= 948; ++f) w.step();
    w.step();
    EXPECT_EQ(w.scene_index(), 2);
}

// A rotation played in place of the build's: its order and stay, even in a build that does not
// rotate; null gives the build's back.
TEST(Rotation, APlanInPlaceOfTheBuildsTakesTurnsInItsOrder) {
    engine::build b = engine::load_build(rotating, test_support::program_types());
    b.rotation = {};
    for (engine::scene_desc& s : b.scenes) s.stay.reset();
    engine::world w(b);
    w.start(0);
    const engine::rotation_plan plan{engine::scene_stay{engine::scene_stay::unit::seconds, 1.0f}, {2, 1}};
    w.set_rotation_plan(&plan);
    EXPECT_TRUE(w.rotation());
    std::vector<int> seen;
    for (int f = 1; f <= 250; ++f) {
        w.step();
        if (seen.empty() || seen.back() != w.scene_index()) seen.push_back(w.scene_index());
    }
    // From scene 0, outside the order, to the order's first, then turns of 61 frames each (a load is carried out a
    // frame after the stay ends).
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 1, 2, 1}));
    w.set_rotation_plan(nullptr);
    EXPECT_FALSE(w.rotation());  // the build's own does not rotate
    for (int f = 1; f <= 200; ++f) w.step();
    EXPECT_EQ(w.scene_index(), 1);
}

TEST(Rotation, BadRotationKeysAreLoadErrors) {
    struct bad {
        const char* rotation;
        const char* message;
    };
    const bad cases[] = {
        {R"({"cycles": 0})", "build.json: rotation.cycles: expected a whole number of cycles from 1 to 1000000, got 0"},
        {R"({"seconds": -1})", "build.json: rotation.seconds: expected a number of seconds above 0, got -1"},
        {R"({"cycles": 1, "seconds": 2})", "build.json: rotation.seconds: give the stay once"},
        {R"({"order": [0, 1]})", "build.json: rotation: expected how long each scene stays"},
        {R"({"cycles": 1, "order": [0, 5]})", "build.json: rotation.order[1]: no scene 5 in the build (it has 2)"},
        {R"({"cycles": 1, "order": [1, 1]})", "build.json: rotation.order[1]: scene 1 is in the order twice"},
        {R"({"minutes": 1})", "build.json: rotation: unknown key \"minutes\""},
    };
    const test_support::temp_build_folder dir;
    dir.write("scenes/a.json", R"({"objects": []})");
    for (const bad& c : cases) {
        dir.write("build.json",
                  std::string(R"({"scenes": ["scenes/a.json", "scenes/a.json"], "rotation": )") + c.rotation + "}");
        try {
            engine::load_build(dir.root() / "build.json", test_support::program_types());
            ADD_FAILURE() << c.rotation << " loaded";
        } catch (const engine::load_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
