// The frame loop as a user meets it: a click on a button loads the other scene at the start of
// the next frame, a re-load of the current scene starts its chains afresh, and bad clicks fail.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "light_chain/light_chain.hpp"
#include "scene_switch/scene_switch.hpp"
#include "support/scenes.hpp"
#include "support/state.hpp"
#include "support/types.hpp"

namespace {

const engine::registry& types() { return test_support::program_types(); }

// Adds an object `name` with a button bound to `loadlevel` of a new object carrying `type`.
void add_button(engine::scene_desc& d, const std::string& name, const char* type,
                std::optional<std::string> argument = std::nullopt) {
    engine::object_desc holder;
    holder.name = name + "_switch";
    holder.components.push_back({types().find(type), {}});
    d.objects.push_back(holder);
    engine::object_desc b;
    b.name = name;
    b.button = engine::button_desc{
        name, {100, 40}, d.objects.size() - 1, 0, types().find(type)->find_action("loadlevel"), std::move(argument)};
    d.objects.push_back(b);
}

// Scene 0: a "drita" chain and buttons to both scenes; scene 1: a "-drita" chain and a way back.
engine::build two_scene_build() {
    engine::build b;
    test_support::chain_scene_options o = test_support::chain_of("dritat_tek_cift33");
    b.scenes.push_back(test_support::chain_scene(o, *b.sprites));
    add_button(b.scenes[0], "to_tree", "scene2");
    add_button(b.scenes[0], "again", "scene1", "any text");
    o = test_support::chain_of("dritat_tek_cift40");
    b.scenes.push_back(test_support::chain_scene(o, *b.sprites));
    add_button(b.scenes[1], "to_garland", "scene1");
    add_button(b.scenes[1], "reload", "scene2");
    return b;
}

engine::component& chain_of(engine::world& w) { return *w.current().objects()[0].components()[0]; }
float level0(engine::world& w) { return test_support::read_state(chain_of(w)).levels()[0]; }

TEST(World, AClickLoadsTheOtherSceneAtTheStartOfTheNextFrame) {
    const engine::build b = two_scene_build();
    engine::world w(b);
    w.start(0);
    for (int i = 0; i < 99; ++i) w.step();
    w.queue_click("to_tree");
    w.step();  // frame 100: the click is dispatched, the old scene still runs
    EXPECT_EQ(w.frame(), 100);
    EXPECT_EQ(w.scene_index(), 0);
    EXPECT_EQ(chain_of(w).type().name, "dritat_tek_cift33");
    w.step();  // frame 101: the new scene's chain takes its first step
    EXPECT_EQ(w.scene_index(), 1);
    EXPECT_EQ(chain_of(w).type().name, "dritat_tek_cift40");
    EXPECT_EQ(level0(w), 1.9299999f);
    const auto s = test_support::read_state(chain_of(w));
    EXPECT_EQ(s.phase(), "b");
    for (std::size_t k = 1; k < s.levels().size(); ++k) EXPECT_EQ(s.levels()[k], 2.0f);
}

TEST(World, ReloadingTheCurrentSceneStartsItsChainsAfresh) {
    for (const char* button : {"again", "reload"}) {
        const engine::build b = two_scene_build();
        engine::world w(b);
        w.start(button == std::string("again") ? 0 : 1);
        const int scene = w.scene_index();
        for (int i = 0; i < 300; ++i) w.step();
        EXPECT_NE(test_support::read_state(chain_of(w)).phase(), "b");
        w.queue_click(button);
        w.step();
        w.step();
        EXPECT_EQ(w.scene_index(), scene) << button;
        EXPECT_EQ(test_support::read_state(chain_of(w)).phase(), "b") << button;
        EXPECT_EQ(level0(w), 1.9299999f) << button;
    }
}

TEST(World, SeveralClicksInOneFrameLoadInOrderAndTheLastStays) {
    const engine::build b = two_scene_build();
    engine::world w(b);
    w.start(0);
    w.step();
    w.queue_click("to_tree");
    w.queue_click("again");
    w.step();
    w.step();
    EXPECT_EQ(w.scene_index(), 0);
    EXPECT_EQ(level0(w), 1.9299999f);
}

TEST(World, RejectsClicksOnNoButtonAndScenesTheBuildLacks) {
    const engine::build b = two_scene_build();
    engine::world w(b);
    EXPECT_THROW(w.start(2), engine::input_error);
    w.start(0);
    w.queue_click("drita3");  // an object, but no button
    EXPECT_THROW(w.step(), engine::input_error);
    w.current().objects().back().set_active(false);  // "again" switched off: its button is gone
    w.queue_click("again");
    EXPECT_THROW(w.step(), engine::input_error);
}

TEST(World, ComponentsOfInactiveObjectsGetNoCall) {
    const engine::build b = two_scene_build();
    engine::world w(b);
    w.start(0);
    w.current().objects()[0].set_active(false);
    w.step();
    EXPECT_EQ(level0(w), 2.0f);
}

TEST(World, SearchFindsTheFirstActiveObjectSoNamed) {
    engine::sprite_store sprites;
    engine::scene_desc d;
    for (bool active : {false, true, true}) {
        engine::object_desc o;
        o.name = "twin";
        o.active = active;
        d.objects.push_back(o);
    }
    test_support::recording_host host;
    engine::scene s(d, 0, host);
    EXPECT_EQ(s.find("twin"), &s.objects()[1]);
    s.objects()[1].set_active(false);
    EXPECT_EQ(s.find("twin"), &s.objects()[2]);
    s.objects()[2].set_active(false);
    EXPECT_EQ(s.find("twin"), nullptr);
    EXPECT_EQ(s.find("twi"), nullptr);
    EXPECT_EQ(s.find(""), nullptr);
    s.objects()[0].set_active(true);  // switched on again: found again, first in file order
    EXPECT_EQ(s.find("twin"), &s.objects()[0]);
}

engine::object_desc lamp(std::string name) {
    engine::object_desc o;
    o.name = std::move(name);
    o.renderer = engine::renderer_desc{};
    return o;
}

// The index tells names apart by their bytes and length alone, in every length class its keys
// have: within one word, two words, and past them, where names differ only in their last byte.
TEST(World, SearchTellsEveryNameApart) {
    using namespace std::string_literals;
    const std::vector<std::string> names = {""s,
                                            "a"s,
                                            "a\0"s,
                                            "a\0\0"s,
                                            "drita1"s,
                                            "drita10"s,
                                            "-drita40"s,
                                            "-drita4\0"s,
                                            "fifteen_bytes_x"s,
                                            "fifteen_bytes_y"s,
                                            "sixteen_bytes_xx"s,
                                            "sixteen_bytes_xy"s,
                                            "a_name_well_past_sixteen_bytes_1"s,
                                            "a_name_well_past_sixteen_bytes_2"s,
                                            "a_name_well_past_sixteen_bytes_"s};
    engine::scene_desc d;
    for (const std::string& n : names) d.objects.push_back(lamp(n));
    test_support::recording_host host;
    engine::scene s(d, 0, host);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.find(names[i]), &s.objects()[i]);
        EXPECT_EQ(s.find(names[i] + "z"), nullptr);
    }
}

// A light string's missing light is named in full in the error, whether its name was composed
// in one word (a short prefix) or the long way (a long prefix or an index past 99).
TEST(World, MissingComposedNamesAreNamedInFull) {
    for (const auto& [prefix, count, lamps, expected] :
         {std::tuple{"lamp", 2, 0, "lamp0"}, std::tuple{"lamps_of_the_hall", 2, 0, "lamps_of_the_hall0"},
          std::tuple{"lamp", 120, 100, "lamp100"}, std::tuple{"-drita", 20, 8, "-drita8"}}) {
        SCOPED_TRACE(prefix);
        engine::scene_desc d;
        engine::object_desc own = lamp("string");
        own.components.push_back(
            {types().find("light_string"), {{"prefix", std::string(prefix)}, {"count", std::int32_t{count}}}});
        d.objects.push_back(own);
        for (int k = 0; k < lamps; ++k) d.objects.push_back(lamp(prefix + std::to_string(k)));
        test_support::recording_host host;
        engine::scene s(d, 0, host);
        for (int frame = 0; frame < 1000 && s.errors().empty(); ++frame) s.update_components();
        ASSERT_EQ(s.errors().size(), 1u);
        EXPECT_EQ(s.errors()[0].text, "no active object named \"" + std::string(expected) + "\"");
    }
}

}  // namespace
