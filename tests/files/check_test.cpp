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
#include "support/temp_folder.hpp"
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

// A scene played on its own has none of its build's other scenes: its switches are warned about,
// not problems, since the scene itself is fine.
TEST(CheckBuild, WarnsAboutTheSwitchesOfASceneOnItsOwn) {
    engine::build b =
        build_of({R"({"objects": [{"name": "off", "active": false, "components": [{"type": "switch"}]}]})"});
    b.scene_on_its_own = true;
    EXPECT_EQ(engine::check_build(b), std::vector<std::string>{});
    EXPECT_EQ(
        engine::check_warnings(b),
        std::vector<std::string>{"scenes/0.json: \"off\" (switch): loads scene 1, which a scene played on its "
                                 "own does not have: it does nothing until a build lists this scene with others"});
}

// A relative "$schema" is looked for from the folder of the file that holds it; one naming no
// file (a scene copied away from its schemas) is a warning with the shipped schema to name instead.
TEST(CheckBuild, WarnsAboutASchemaThatNamesNoFile) {
    const test_support::temp_build_folder dir("lightshow-check");
    std::filesystem::create_directories(dir.root() / "schema");
    dir.write("schema/scene.schema.json", "{}");
    const std::string shipped_fix = "write \"$schema\": \"file://" +
                                    std::filesystem::weakly_canonical(engine::default_build_file().parent_path() /
                                                                      "../docs/schema/scene.schema.json")
                                        .generic_string() +
                                    "\", or copy that schema beside it and name it from there";
    struct row {
        std::string schema;
        bool warned;
    };
    for (const row& r : {row{"../schema/scene.schema.json", false}, row{"../schema/scene.schema.json#/defs", false},
                         row{"https://example.org/scene.schema.json", false}, row{"../../docs/scene.schema.json", true},
                         row{"scene.schema.json", true}}) {
        SCOPED_TRACE(r.schema);
        engine::build b;
        b.root = dir.root();
        b.scenes.push_back(engine::parse_scene(dir.root(), "scenes/s.json",
                                               R"({"$schema": ")" + r.schema + R"(", "objects": []})", fake_types(),
                                               *b.sprites));
        const std::vector<std::string> w = engine::check_warnings(b);
        if (!r.warned) {
            EXPECT_EQ(w, std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(w, std::vector<std::string>{"scenes/s.json: \"$schema\" \"" + r.schema +
                                              "\" names no file from its folder, so an editor cannot check the file "
                                              "against it (the file itself is fine): " +
                                              shipped_fix});
        EXPECT_EQ(engine::check_build(b), std::vector<std::string>{});
    }
    // The build file's own is looked for from the build's folder.
    engine::build b;
    b.root = dir.root();
    b.file = dir.root() / "build.json";
    b.schema = "schema/build.schema.json";
    const std::vector<std::string> w = engine::check_warnings(b);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].rfind(b.file.string() + ": \"$schema\" \"schema/build.schema.json\" names no file", 0), 0u) << w[0];
    EXPECT_NE(w[0].find("docs/schema/build.schema.json\", or copy"), std::string::npos) << w[0];
}
