// Tests of the static build check: each kind of missing lookup, reported once per component with
// scene file, object, type and name, and what does not count (inactive carriers, clean scenes).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/build.hpp"
#include "files/check.hpp"
#include "files/load.hpp"
#include "support/fake_components.hpp"
#include "support/types.hpp"

namespace {

using test_support::fake_types;

// A build made of scene texts, named scenes/0.json, scenes/1.json, ...; none uses a sprite file.
engine::build build_of(const std::vector<std::string>& scenes) {
    engine::build b;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        b.scenes.push_back(
            engine::parse_scene(".", "scenes/" + std::to_string(i) + ".json", scenes[i], fake_types(), *b.sprites));
    return b;
}

TEST(CheckBuild, CleanBuildHasNoProblems) {
    const engine::build b = build_of({
        R"({"objects": [
            {"name": "chain", "sprite_renderer": {}, "components": [{"type": "chain"}, {"type": "plain"}]},
            {"name": "lamp0", "sprite_renderer": {}},
            {"name": "lamp1", "active": false},
            {"name": "lamp1", "sprite_renderer": {}}]})",
        R"({"objects": [{"name": "back", "components": [{"type": "switch"}]}]})",
    });
    EXPECT_EQ(engine::check_build(b), std::vector<std::string>{});
}

TEST(CheckBuild, ListsWhatEachComponentWillNotFind) {
    const engine::build b = build_of({R"({"objects": [
        {"name": "bare", "components": [{"type": "chain"}]},
        {"name": "lamp0", "active": false, "sprite_renderer": {}},
        {"name": "lamp1"},
        {"name": "lamp1", "sprite_renderer": {}},
        {"name": "off", "active": false, "components": [{"type": "chain"}, {"type": "switch"}]},
        {"name": "x\ny", "sprite_renderer": {}, "components": [{"type": "chain"}]}]})"});
    // The inactive carrier "off" gets no per-frame call, so only its scene load is checked; the
    // first active "lamp1" decides, though a later one has a renderer.
    EXPECT_EQ(engine::check_build(b),
              (std::vector<std::string>{
                  "scenes/0.json: \"bare\" (chain): its own object has no sprite renderer",
                  "scenes/0.json: \"bare\" (chain): no active object named \"lamp0\" (an object so named is inactive)",
                  "scenes/0.json: \"bare\" (chain): object \"lamp1\" has no sprite renderer",
                  "scenes/0.json: \"off\" (switch): loads scene 1, but the build has 1 scene",
                  "scenes/0.json: \"x\\ny\" (chain): no active object named \"lamp0\" (an object so named is inactive)",
                  "scenes/0.json: \"x\\ny\" (chain): object \"lamp1\" has no sprite renderer",
              }));
}

TEST(CheckBuild, NamesAMissingLightPlainly) {
    const engine::build b = build_of({
        R"({"objects": [{"name": "c", "sprite_renderer": {}, "components": [{"type": "chain"}]},
                        {"name": "lamp1", "sprite_renderer": {}}]})",
        R"({"objects": []})",
    });
    EXPECT_EQ(engine::check_build(b),
              std::vector<std::string>{"scenes/0.json: \"c\" (chain): no active object named \"lamp0\""});
}

}  // namespace

// What a scene author likely meant and will not get, with the program's own components: a colour
// on a chain's light, lights past its count, and a string whose lights were never made.
TEST(CheckBuild, WarnsAboutColoursAndLightsTheChainsIgnore) {
    std::string objects = R"({"name": "chain", "sprite_renderer": {}, "components": [{"type": "dritat_tek_cift33"}]})";
    for (int k = 0; k < 36; ++k)
        objects += std::string(R"(, {"name": "drita)") + std::to_string(k) + R"(", "sprite_renderer": {"color": )" +
                   (k == 3 ? "[1, 0, 0, 1]" : "[1, 1, 1, 0]") + "}}";
    objects += R"(, {"name": "drita007", "sprite_renderer": {}})";  // not a light name: no warning
    objects +=
        R"(, {"name": "s", "sprite_renderer": {}, "components": [{"type": "light_string", "prefix": "x", "count": 50}]})";
    engine::build b;
    b.scenes.push_back(engine::parse_scene(".", "scenes/0.json", R"({"objects": [)" + objects + "]}",
                                           test_support::program_types(), *b.sprites));
    EXPECT_EQ(engine::check_warnings(b),
              (std::vector<std::string>{
                  "scenes/0.json: \"chain\" (dritat_tek_cift33): 1 light has a \"color\" whose red, green and blue it "
                  "replaces with its own as it runs (a light_string's \"palette\" colours its lights)",
                  "scenes/0.json: \"chain\" (dritat_tek_cift33): \"drita34\" to \"drita35\" are past its 34 lights: it "
                  "never lights them (a light_string's \"count\" takes any number of lights)",
              }));
    EXPECT_EQ(engine::check_build(b),
              (std::vector<std::string>{"scenes/0.json: \"s\" (light_string): no active objects "
                                        "named \"x0\" to \"x49\" (50 of its 50 lights)"}));
}
