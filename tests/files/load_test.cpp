// Tests of the build and scene loader: what a good build becomes, how numbers are read, and the
// exact message for each kind of bad input (file, JSON path, quoted value), paths and PNGs included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "files/load.hpp"
#include "files/png_decoders.hpp"
#include "support/fake_components.hpp"
#include "support/temp_folder.hpp"
#include "support/types.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::fake_types;

// The macro is given by the build as a path to the fixtures folder. Tests take build.json and the
// sprites from its load folder, while the default-build test starts from the macro itself to reach
// the assets folder.
const fs::path fixtures = fs::path(LIGHTSHOW_TEST_FIXTURES) / "load";

// Binary mode keeps PNG bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty string, not an error, because both iterators are then at the
// end. A missing fixture therefore shows up later, as a failed decode or comparison.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A build folder of its own, holding the fixture sprites.
class temp_build : public test_support::temp_build_folder {
public:
    // The base is built first and has to provide the sprites folder, since copy_file does not
    // create folders. It throws when a fixture is missing or the target already exists. The tests
    // rely on the sizes: red.png is 1x1, rgba.png is 2x2, and huge.png is 9000x1, which is over
    // the limit of 8192 per side.
    temp_build() : temp_build_folder("lightshow-load") {
        for (const char* name : {"red.png", "rgba.png", "huge.png"})
            fs::copy_file(fixtures / "sprites" / name, root() / "sprites" / name);
    }
};

// The load_error message for a scene text, or "loaded" when it loads.
std::string scene_error(const temp_build& dir, const std::string& text) {
    // A new store for each call means that no sprite taken by an earlier case can answer for this
    // one. Nothing here calls decode_all, so a fault that only decoding finds gives "loaded". Only
    // load_error is caught; an exception of another type escapes and fails the test.
    engine::sprite_store sprites;
    try {
        engine::parse_scene(dir.root(), "scenes/s.json", text, fake_types(), sprites);
    } catch (const engine::load_error& e) {
        return e.what();
    }
    return "loaded";
}

// The counterpart of scene_error for a whole build: it returns the full message so that tests can
// compare it exactly. The text "loaded" stands for success and lets one table hold good and bad
// inputs.
std::string build_error(const fs::path& file) {
    try {
        engine::load_build(file, fake_types());
    } catch (const engine::load_error& e) {
        return e.what();
    }
    return "loaded";
}

// The path is pasted between JSON quotes without escaping, so it must hold no quote, backslash or
// control character. The result is a scene with one object "a" at objects[0], which is why the
// expected messages start their JSON path there.
std::string with_sprite(const std::string& path) {
    return R"({"objects": [{"name": "a", "sprite_renderer": {"sprite": ")" + path + R"("}}]})";
}

// The expected values mirror the fixture's JSON files, so a change to either side needs the other.
// The ASSERT lines guard the indexing and dereferencing that follow: a short list or an absent
// renderer ends the test there instead of reading out of bounds.
TEST(LoadBuild, ReadsTheFixtureBuild) {
    const engine::build b = engine::load_build(fixtures / "build.json", fake_types());
    ASSERT_EQ(b.scenes.size(), 2u);
    // The loader resolves the build folder to its canonical path, so the fixture path, which may
    // hold links or dots, has to be resolved too before the two can be equal.
    EXPECT_EQ(b.root, fs::canonical(fixtures));
    EXPECT_EQ(b.scenes[0].path, "scenes/first.json");
    EXPECT_EQ(b.scenes[1].path, "scenes/second.json");

    const engine::scene_desc& s = b.scenes[0];
    EXPECT_EQ(s.reference_size, (engine::vec2{320.0f, 480.0f}));
    EXPECT_EQ(s.background, (engine::color{0.1f, 0.2f, 0.3f, 1.0f}));
    ASSERT_EQ(s.objects.size(), 6u);

    const engine::object_desc& chain = s.objects[0];
    EXPECT_EQ(chain.name, "chain");
    EXPECT_TRUE(chain.active);
    EXPECT_EQ(chain.position, (engine::vec2{160.0f, 240.0f}));
    EXPECT_EQ(chain.scale, 0.5f);
    ASSERT_TRUE(chain.renderer);
    EXPECT_EQ(chain.renderer->order, 3);
    EXPECT_EQ(chain.renderer->tint, engine::color{});
    ASSERT_NE(chain.renderer->sprite, nullptr);
    EXPECT_EQ(chain.renderer->sprite->path, "sprites/red.png");

    // Stored fields in file order; "lamp1" is the first object so named with a renderer, which
    // is inactive (objects[3]); the active one later in the file does not count.
    ASSERT_EQ(chain.components.size(), 1u);
    // The type is compared with what a lookup in the same set of types gives, not by name, so the
    // loader must have bound the component to that very entry.
    EXPECT_EQ(chain.components[0].type, fake_types().find("chain"));
    const auto& stored = chain.components[0].stored;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "faded");
    EXPECT_EQ(stored[0].value, engine::stored_value{false});
    EXPECT_EQ(stored[1].name, "sprite");
    // The file refers to an object by name, and the loader turns the name into its index in the
    // scene's objects. The value is an optional because such a field may also be null.
    EXPECT_EQ(stored[1].value, engine::stored_value{std::optional<std::size_t>{3}});

    // Defaults: no renderer, active, at the origin, scale 1; an empty renderer has no sprite.
    EXPECT_FALSE(s.objects[1].renderer);
    EXPECT_FALSE(s.objects[1].active);
    EXPECT_EQ(s.objects[1].position, (engine::vec2{0.0f, 0.0f}));
    EXPECT_EQ(s.objects[1].scale, 1.0f);
    // A tint is taken as written, without clamping or scaling: 255 stays 255 and an alpha of 1.5
    // stays 1.5. The scene's background is stricter and accepts only numbers from 0 to 1.
    EXPECT_EQ(s.objects[2].renderer->tint, (engine::color{255.0f, 255.0f, 255.0f, 1.5f}));
    EXPECT_EQ(s.objects[3].renderer->sprite, nullptr);
    EXPECT_EQ(s.objects[4].renderer->sprite, nullptr);
    EXPECT_EQ(s.objects[4].renderer->order, 0);

    // The button is bound to the first component of that type on the first object so named.
    const engine::object_desc& next = s.objects[5];
    ASSERT_TRUE(next.button);
    EXPECT_EQ(next.button->label, "Next");
    EXPECT_EQ(next.button->size, (engine::vec2{120.0f, 40.0f}));
    // Both targets are indices, not names: object 5 is the button's own object, and component 1 is
    // the second entry in that object's components. Reordering the fixture's objects or components
    // changes these numbers.
    EXPECT_EQ(next.button->target_object, 5u);
    EXPECT_EQ(next.button->target_component, 1u);
    EXPECT_EQ(next.button->action, fake_types().find("switch")->find_action("loadlevel"));
    EXPECT_EQ(next.button->argument, std::optional<std::string>{"1"});
    // A click without an argument gives an empty optional, which is distinct from an argument that
    // is an empty string.
    EXPECT_EQ(b.scenes[1].objects[0].button->argument, std::nullopt);

    // One decoded asset per distinct path, shared by every scene of the build.
    EXPECT_EQ(b.sprites->size(), 2u);
    // These compare the sprite handles themselves, not the pictures. Equal handles prove that the
    // second scene reuses the asset of the first instead of holding a copy with the same pixels.
    EXPECT_EQ(b.scenes[1].objects[0].renderer->sprite, chain.renderer->sprite);
    EXPECT_EQ(next.renderer->sprite, chain.renderer->sprite);
    EXPECT_EQ(b.sprites->find("sprites/red.png"), chain.renderer->sprite);
}

// Four bytes for each pixel, left to right and top row first, give 2 * 2 * 4 = 16 bytes. Straight
// means that colour is not multiplied by alpha: the first pixel keeps its red of 10 at alpha 40,
// where premultiplied it would be about 2.
TEST(DecodePng, GivesStraightRgbaRows) {
    const auto a = engine::decode_png(read_bytes(fixtures / "sprites/rgba.png"), "sprites/rgba.png", "here");
    EXPECT_EQ(a->path, "sprites/rgba.png");
    ASSERT_EQ(a->width, 2);
    ASSERT_EQ(a->height, 2);
    EXPECT_EQ(a->rgba, (std::vector<std::uint8_t>{10, 20, 30, 40, 200, 100, 50, 255, 0, 0, 0, 0, 255, 255, 255, 128}));
}

TEST(SceneLoader, ReadsFloatsStraightFromTheirText) {
    temp_build dir;
    engine::sprite_store sprites;
    // 1 + 2^-24 + a little: strtod gives exactly the halfway double, which then rounds to 1.0f
    // (ties to even); read straight to float it is the next float above 1.
    const std::string text = R"({"objects": [{"name": "a",
        "position": [1.0000000596046447753906250001, 16777217],
        "scale": 0.1,
        "sprite_renderer": {"color": [0.3, -0.25, 1e-3, 3.4028234e38]}}]})";
    const engine::scene_desc s = engine::parse_scene(dir.root(), "s.json", text, fake_types(), sprites);
    const engine::object_desc& o = s.objects[0];
    // This is 1 + 2^-23, the float just above 1. Reading through a double first would give 1.0f,
    // so the test fails if the loader ever takes that detour.
    EXPECT_EQ(o.position.x, 1.00000011920928955078125f);
    // 16777217 is 2^24 + 1, which a float cannot hold. It lies halfway between 16777216 and
    // 16777218, and the tie goes to the even one, 16777216. Losing precision this way is accepted;
    // only overflow is an error.
    EXPECT_EQ(o.position.y, 16777216.0f);
    EXPECT_EQ(o.scale, 0.1f);
    // 3.4028234e38 is the largest finite float and must still load, while the bad scenes below
    // show -3.5e38 and 1e40 refused as out of range. Negative colour values are accepted here as
    // well.
    EXPECT_EQ(o.renderer->tint, (engine::color{0.3f, -0.25f, 1e-3f, 3.4028234e38f}));
}

// One row of the table of bad scenes. The message is compared whole, so a change of wording, of
// the order of known keys or of quoting in the loader has to be made here too.
struct bad_scene {
    const char* text;
    const char* message;
};

// Messages read as file, then JSON path, then problem and offending value. For a position of [0,
// 1e40] on the first object, the path is objects[0].position[1], the second entry counted from 0.
// An error about the whole file has no path, and a syntax error gives line and column instead.
TEST(SceneLoader, RejectsBadScenesWithFileJsonPathAndValue) {
    // Some rows also fix which error wins. The duplicate "c" inside "odd key" is reported although
    // "odd key" is itself unknown, so duplicates are found before keys are checked against the
    // known ones. A size of [0, 1] is reported before the empty on_click beside it. Columns count
    // from 1: in the second line of the trailing-comma row, the closing brace is the 16th
    // character.
    const bad_scene cases[] = {
        {R"([])", "scenes/s.json: expected an object, got an empty array"},
        {R"({})", "scenes/s.json: missing key \"objects\""},
        {R"({"objects": [], "colour": 1})",
         "scenes/s.json: unknown key \"colour\" (known keys: objects, reference_size, background, backdrop, "
         "rotation, landscape, $schema)"},
        {R"({"objects": [], "landscape": {"spread": 0.5}})",
         "scenes/s.json: landscape.spread: expected a number from 1 to 16, got 0.5"},
        {R"({"objects": [], "landscape": {"wide": true}})",
         "scenes/s.json: landscape: unknown key \"wide\" (known keys: spread, backdrop)"},
        {R"({"objects": [], "landscape": {"backdrop": "sprites/red.png"}})",
         "scenes/s.json: landscape.backdrop: the scene has no backdrop to draw it in place of"},
        {R"({"objects": [{"name": "a"}], "backdrop": 1})", "scenes/s.json: backdrop: expected a string, got 1"},
        {R"({"objects": [{"name": "a"}], "backdrop": "sky"})", "scenes/s.json: backdrop: no object named \"sky\""},
        {R"({"objects": [{"name": "a", "sprite_renderer": {"sprite": null}}], "backdrop": "a"})",
         "scenes/s.json: backdrop: object \"a\" has no sprite"},
        {R"({"objects": {}})", "scenes/s.json: objects: expected an array, got an object"},
        {R"({"objects": [], "$schema": 5})", "scenes/s.json: $schema: expected a string, got 5"},
        {R"({"objects": [], "reference_size": [540, 0]})",
         "scenes/s.json: reference_size[1]: expected a positive number, got 0"},
        {R"({"objects": [], "background": [0, 0, 2]})",
         "scenes/s.json: background[2]: expected a number from 0 to 1, got 2"},
        {R"({"objects": [], "background": [0, 0]})",
         "scenes/s.json: background: expected [r, g, b] or [r, g, b, a], got an array of 2 values"},
        {R"({"objects": [3]})", "scenes/s.json: objects[0]: expected an object, got 3"},
        {R"({"objects": [{"active": true}]})", "scenes/s.json: objects[0]: missing key \"name\""},
        {R"({"objects": [{"name": 7}]})", "scenes/s.json: objects[0].name: expected a string, got 7"},
        {R"({"objects": [{"name": "a", "visible": true}]})",
         "scenes/s.json: objects[0]: unknown key \"visible\" (known keys: name, active, position, scale, "
         "sprite_renderer, components, button)"},
        {R"({"objects": [{"name": "a", "active": 1}]})",
         "scenes/s.json: objects[0].active: expected true or false, got 1"},
        {R"({"objects": [{"name": "a", "position": [1]}]})",
         "scenes/s.json: objects[0].position: expected [x, y], got an array of 1 value"},
        {R"({"objects": [{"name": "a", "position": ["1", 2]}]})",
         "scenes/s.json: objects[0].position[0]: expected a number, got \"1\""},
        {R"({"objects": [{"name": "a", "position": [0, 1e40]}]})",
         "scenes/s.json: objects[0].position[1]: number out of range \"1e40\""},
        {R"({"objects": [{"name": "a", "scale": -3.5e38}]})",
         "scenes/s.json: objects[0].scale: number out of range \"-3.5e38\""},
        {R"({"objects": [{"name": "a", "sprite_renderer": {"tint": [1, 1, 1, 1]}}]})",
         "scenes/s.json: objects[0].sprite_renderer: unknown key \"tint\" (known keys: sprite, color, order)"},
        {R"({"objects": [{"name": "a", "sprite_renderer": {"color": [1, 1, 1]}}]})",
         "scenes/s.json: objects[0].sprite_renderer.color: expected [r, g, b, a], got an array of 3 values"},
        {R"({"objects": [{"name": "a", "sprite_renderer": {"order": 1.5}}]})",
         "scenes/s.json: objects[0].sprite_renderer.order: expected an integer, got 1.5"},
        // Numbers quoted as the file wrote them, not as the float they were read into.
        {R"({"objects": [{"name": "a", "sprite_renderer": {"order": 1.0}}]})",
         "scenes/s.json: objects[0].sprite_renderer.order: expected an integer, got 1.0"},
        {R"({"objects": [{"name": "a", "sprite_renderer": {"order": 99999999999999999999999}}]})",
         "scenes/s.json: objects[0].sprite_renderer.order: expected an integer, got 99999999999999999999999"},
        {R"({"objects": [{"name": "a", "position": [0, 1], "sprite_renderer": {"order": 2.50E0}}]})",
         "scenes/s.json: objects[0].sprite_renderer.order: expected an integer, got 2.50E0"},
        {R"({"objects": [{"name": "a", "sprite_renderer": {"order": 2147483648}}]})",
         "scenes/s.json: objects[0].sprite_renderer.order: integer out of range 2147483648"},
        {R"({"objects": [{"name": "a", "sprite_renderer": {"order": -2147483649}}]})",
         "scenes/s.json: objects[0].sprite_renderer.order: integer out of range -2147483649"},
        {R"({"objects": [{"name": "a", "sprite_renderer": {"sprite": 5}}]})",
         "scenes/s.json: objects[0].sprite_renderer.sprite: expected a string, got 5"},
        {R"({"objects": [{"name": "a", "components": {}}]})",
         "scenes/s.json: objects[0].components: expected an array, got an object"},
        {R"({"objects": [{"name": "a", "components": [{"faded": true}]}]})",
         "scenes/s.json: objects[0].components[0]: missing key \"type\""},
        {R"({"objects": [{"name": "a", "components": [{"type": "lamp"}]}]})",
         "scenes/s.json: objects[0].components[0].type: unknown component type \"lamp\" (known: chain, "
         "switch, plain)"},
        {R"({"objects": [{"name": "a", "components": [{"type": "chain", "b": false}]}]})",
         "scenes/s.json: objects[0].components[0]: unknown key \"b\" for \"chain\" (known keys: type, faded, "
         "sprite)"},
        {R"({"objects": [{"name": "a", "components": [{"type": "plain", "faded": true}]}]})",
         "scenes/s.json: objects[0].components[0]: unknown key \"faded\" for \"plain\" (known keys: type)"},
        {R"({"objects": [{"name": "a", "components": [{"type": "chain", "faded": "no"}]}]})",
         "scenes/s.json: objects[0].components[0].faded: expected true or false, got \"no\""},
        {R"({"objects": [{"name": "a", "components": [{"type": "chain", "sprite": 3}]}]})",
         "scenes/s.json: objects[0].components[0].sprite: expected null or the name of an object with a "
         "sprite renderer, got 3"},
        {R"({"objects": [{"name": "a", "components": [{"type": "chain", "sprite": "ghost"}]}]})",
         "scenes/s.json: objects[0].components[0].sprite: no object named \"ghost\""},
        {R"({"objects": [{"name": "a", "components": [{"type": "chain", "sprite": "a"}]}]})",
         "scenes/s.json: objects[0].components[0].sprite: object \"a\" has no sprite renderer"},
        {R"({"objects": [{"name": "a", "components": [{"type": "chain", "sprite": "x\u0001\ny\""}]}]})",
         "scenes/s.json: objects[0].components[0].sprite: no object named \"x\\u0001\\ny\\\"\""},
        {R"({"objects": [{"name": "a", "button": {"label": "go", "size": [1, 1]}}]})",
         "scenes/s.json: objects[0].button: missing key \"on_click\""},
        {R"({"objects": [{"name": "a", "button": {"label": "go", "size": [0, 1], "on_click": {}}}]})",
         "scenes/s.json: objects[0].button.size[0]: expected a positive number, got 0"},
        {R"({"objects": [{"name": "a", "button": {"label": "go", "size": [1, 1],
              "on_click": {"object": "a", "component": "switch", "action": "loadlevel", "when": 1}}}]})",
         "scenes/s.json: objects[0].button.on_click: unknown key \"when\" (known keys: object, component, action, "
         "argument)"},
        {R"({"objects": [{"name": "a", "button": {"label": "go", "size": [1, 1],
              "on_click": {"object": "ghost", "component": "switch", "action": "loadlevel"}}}]})",
         "scenes/s.json: objects[0].button.on_click.object: no object named \"ghost\""},
        {R"({"objects": [{"name": "a", "components": [{"type": "chain"}]}, {"name": "b", "button": {"label": "go",
              "size": [1, 1], "on_click": {"object": "a", "component": "switch", "action": "loadlevel"}}}]})",
         "scenes/s.json: objects[1].button.on_click.component: object \"a\" has no component \"switch\""},
        {R"({"objects": [{"name": "a", "components": [{"type": "chain"}], "button": {"label": "go",
              "size": [1, 1], "on_click": {"object": "a", "component": "chain", "action": "loadlevel"}}}]})",
         "scenes/s.json: objects[0].button.on_click.action: component \"chain\" has no actions"},
        {R"({"objects": [{"name": "a", "components": [{"type": "switch"}], "button": {"label": "go",
              "size": [1, 1], "on_click": {"object": "a", "component": "switch", "action": "jump"}}}]})",
         "scenes/s.json: objects[0].button.on_click.action: component \"switch\" has no action \"jump\" (its "
         "actions: loadlevel)"},
        {R"({"objects": [{"name": "a", "components": [{"type": "switch"}], "button": {"label": "go",
              "size": [1, 1], "on_click": {"object": "a", "component": "switch", "action": "loadlevel",
              "argument": 1}}}]})",
         "scenes/s.json: objects[0].button.on_click.argument: expected a string, got 1"},
        {R"({"objects": [{"name": "a", "name": "b"}]})", "scenes/s.json: objects[0]: duplicate key \"name\""},
        {R"({"objects": [], "odd key": {"c": 1, "c": 2}})", "scenes/s.json: [\"odd key\"]: duplicate key \"c\""},
        {"{\"objects\": [\n  {\"name\": \"a\",}\n]}",
         "scenes/s.json: line 2, column 16: invalid JSON: syntax error while parsing object key - unexpected '}'; "
         "expected string literal"},
        {"",
         "scenes/s.json: line 1, column 1: invalid JSON: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal"},
        {R"({"objects": []} [])",
         "scenes/s.json: line 1, column 17: invalid JSON: syntax error while parsing value - unexpected '['; "
         "expected end of input"},
    };
    temp_build dir;
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the scene text is printed
    // because the message alone may not tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(scene_error(dir, c.text), c.message) << "scene: " << c.text;
}

TEST(SceneLoader, EscapesOddBytesInMessages) {
    temp_build dir;
    // Invalid UTF-8 is refused by the JSON reader; its message must not carry the raw byte.
    const std::string m = scene_error(dir, "{\"objects\": [{\"name\": \"a\xff\"}]}");
    // Column 25 is the bad byte itself: the letter a in the name is the 24th character of the
    // text. Only the start of the message is fixed here, as the rest is the JSON reader's own
    // wording.
    EXPECT_EQ(m.rfind("scenes/s.json: line 1, column 25: invalid JSON: ", 0), 0u) << m;
    // The first search is for four visible characters, a backslash followed by xff; the one after
    // it is for the single byte 0xff. Both are needed, since a message could carry the escaped
    // form and the raw byte at once.
    EXPECT_NE(m.find("\\xff"), std::string::npos) << m;
    EXPECT_EQ(m.find('\xff'), std::string::npos) << m;

    // Very long values are cut in messages.
    const std::string long_name(100000, 'n');
    // The long name refers to an object that does not exist, so the loader has to quote it in its
    // error. The missing object is what brings the name into the message.
    const std::string m2 = scene_error(
        dir, R"({"objects": [{"name": "a", "components": [{"type": "chain", "sprite": ")" + long_name + "\"}]}]}");
    // The quoted name has 100,000 characters, so staying under 300 proves that it was cut. The
    // next check wants the cut marked with three dots before the closing quote, so that a
    // shortened value can be told from a whole one.
    EXPECT_LT(m2.size(), 300u);
    EXPECT_NE(m2.find("nnn...\""), std::string::npos) << m2;
}

TEST(SceneLoader, LimitsNestingAndFileSize) {
    temp_build dir;
    // The 100,000 brackets are never closed. The error must still be the depth limit and not a
    // syntax error at the end of the text, which shows that depth is checked while reading. A
    // reader that recursed without a limit could run out of stack here.
    const std::string deep = R"({"objects": [{"name": "a", "position": )" + std::string(100000, '[');
    const std::string m = scene_error(dir, deep);
    // The JSON path grows by one [0] for each level, so only its start and its end are compared.
    // The failure output is cut to 100 characters to keep it readable.
    EXPECT_EQ(m.rfind("scenes/s.json: objects[0].position[0][0]", 0), 0u) << m.substr(0, 100);
    EXPECT_NE(m.find("[0]: nested deeper than 64 levels"), std::string::npos);

    // Spaces after the closing brace are valid JSON, so size is the only reason to refuse this
    // file. The padding alone is one byte over 16 MiB, and the 15 characters of the scene come on
    // top.
    dir.write("scenes/big.json", R"({"objects": []})" + std::string((16 << 20) + 1, ' '));
    engine::sprite_store sprites;
    try {
        // This goes through load_scene because the limit belongs to reading a file; parse_scene is
        // handed a text that is already in memory.
        engine::load_scene(dir.root(), "scenes/big.json", fake_types(), sprites);
        FAIL() << "loaded";
    } catch (const engine::load_error& e) {
        EXPECT_STREQ(e.what(), "scenes/big.json: file too large (more than 16 MiB)");
    }
}

// Sprite paths are tested by their spelling and by where they lead on disk. The spelling alone
// condemns an absolute path or one that climbs out, while symbolic links have to be followed to
// learn where they end.
TEST(SceneLoader, KeepsSpritePathsInsideTheBuildFolder) {
    temp_build dir;
    // The target sits beside the build folder, so the links below really lead outside. Its name is
    // made from the build folder's own name, which keeps it apart from the files of other
    // temporary folders.
    const fs::path outside = dir.root().parent_path() / (dir.root().filename().string() + "-outside.png");
    // Overwriting matters when an earlier run ended before its last line: without it, a leftover
    // file would make the copy throw.
    fs::copy_file(dir.root() / "sprites/red.png", outside, fs::copy_options::overwrite_existing);
    fs::create_symlink(outside, dir.root() / "sprites/out.png");
    // A relative link is resolved from the folder that holds it, so this one leads to
    // sprites/red.png and stays inside the build. It must load, which shows that links are refused
    // for where they lead and not for being links.
    fs::create_symlink("red.png", dir.root() / "sprites/alias.png");
    // A link to a folder covers the case where the path leaves in the middle: in up/ followed by
    // the outside file's name, the last part is an ordinary file and only the folder before it is
    // a link.
    fs::create_directory_symlink(dir.root().parent_path(), dir.root() / "up");
    dir.write("sprites/text.png", "just text, not a picture");
    // The first 60 bytes keep the signature and the header chunk whole, 8 + 25 = 33 bytes. The
    // file is therefore still recognised as a PNG and fails as a broken one, unlike text.png,
    // which has no signature at all.
    dir.write("sprites/cut.png", read_bytes(dir.root() / "sprites/rgba.png").substr(0, 60));

    const std::string at = "scenes/s.json: objects[0].sprite_renderer.sprite: ";
    // The rows with ".." show that the whole path counts: sprites/../sprites/red.png goes up but
    // ends inside the build and loads, while sprites/../../x.png ends one folder above it and is
    // refused.
    const std::pair<std::string, std::string> cases[] = {
        {"sprites/bulb.png", at + "no such file \"sprites/bulb.png\""},
        {"", at + "empty path"},
        {"/etc/passwd", at + "absolute path not allowed \"/etc/passwd\""},
        {"../x.png", at + "path leaves the build folder \"../x.png\""},
        {"sprites/../../x.png", at + "path leaves the build folder \"sprites/../../x.png\""},
        {"sprites/out.png", at + "symbolic link leads outside the build folder \"sprites/out.png\""},
        {"up/" + outside.filename().string(),
         at + "symbolic link leads outside the build folder \"up/" + outside.filename().string() + "\""},
        {"sprites", at + "not a regular file \"sprites\""},
        {"sprites/text.png", at + "not a PNG file \"sprites/text.png\""},
        {"sprites/huge.png", at + "PNG too large \"sprites/huge.png\" (9000x1 pixels; at most 8192 per side)"},
        {"sprites/../sprites/red.png", "loaded"},
        {"./sprites/alias.png", "loaded"},
    };
    for (const auto& [path, message] : cases) EXPECT_EQ(scene_error(dir, with_sprite(path)), message) << path;

    // Only the start is compared, up to the opening bracket, because the detail inside it depends
    // on what the check of the cut file meets first.
    const std::string broken = scene_error(dir, with_sprite("sprites/cut.png"));
    EXPECT_EQ(broken.rfind(at + "broken PNG file \"sprites/cut.png\" (", 0), 0u) << broken;
    // The file lies outside the build folder, so clearing that folder would not remove it.
    fs::remove(outside);
}

TEST(SceneLoader, FindsTheBackdropByName) {
    temp_build dir;
    engine::sprite_store sprites;
    // The first object of that name with a sprite; other objects may share the name.
    const engine::scene_desc s = engine::parse_scene(dir.root(), "s.json", R"({"backdrop": "sky", "objects": [
        {"name": "sky"},
        {"name": "sky", "sprite_renderer": {"sprite": "sprites/red.png"}},
        {"name": "sky", "sprite_renderer": {"sprite": "sprites/red.png"}}]})",
                                                     fake_types(), sprites);
    // The index is 1 because objects[0] has the right name but no sprite and is passed over, and
    // objects[2] comes later. A backdrop is kept as an index into the scene's objects, as
    // references between components are.
    EXPECT_EQ(s.backdrop, std::optional<std::size_t>{1});
    const engine::scene_desc plain =
        engine::parse_scene(dir.root(), "s.json", R"({"objects": [{"name": "sky"}]})", fake_types(), sprites);
    // An object named "sky" does not become the backdrop by its name alone; the scene has to ask
    // for it with the backdrop key.
    EXPECT_FALSE(plain.backdrop);
    EXPECT_FALSE(plain.landscape);
    const engine::scene_desc wide = engine::parse_scene(dir.root(), "s.json", R"({"backdrop": "sky",
        "landscape": {"spread": 2.5, "backdrop": "sprites/red.png"},
        "objects": [{"name": "sky", "sprite_renderer": {"sprite": "sprites/red.png"}}]})",
                                                        fake_types(), sprites);
    ASSERT_TRUE(wide.landscape);
    EXPECT_EQ(wide.landscape->spread, 2.5f);
    // The landscape backdrop is given as a file path and not as an object's name. As the object
    // wrote the same path, both get the same asset from the store.
    EXPECT_EQ(wide.landscape->backdrop, wide.objects[0].renderer->sprite);
}

TEST(SceneLoader, TakesLargerCopiesOfASpriteFromBesideIt) {
    temp_build dir;
    // red.png is 1x1 and rgba.png 2x2: as red@2x.png, a copy of red at twice its size.
    fs::copy_file(dir.root() / "sprites/rgba.png", dir.root() / "sprites/red@2x.png");
    engine::sprite_store sprites;
    const engine::scene_desc s =
        engine::parse_scene(dir.root(), "scenes/s.json", with_sprite("sprites/red.png"), fake_types(), sprites);
    const engine::sprite red = s.objects[0].renderer->sprite;
    ASSERT_EQ(red->larger.size(), 1u);
    EXPECT_EQ(red->larger[0]->path, "sprites/red@2x.png");
    EXPECT_EQ(red->larger[0]->width, 2);
    const engine::scene_desc plain =
        engine::parse_scene(dir.root(), "scenes/s.json", with_sprite("sprites/rgba.png"), fake_types(), sprites);
    // rgba.png has no file of its own name with such a suffix, so its list stays empty, although
    // the same pixels serve as the copy of red.png.
    EXPECT_TRUE(plain.objects[0].renderer->sprite->larger.empty());
    // A copy that is not that many times the size is refused, naming both files.
    fs::copy_file(dir.root() / "sprites/rgba.png", dir.root() / "sprites/red@4x.png");
    // scene_error uses a new store, so red.png and its copies are looked up again and the file
    // just added is seen. At 4 times 1x1 it would have to be 4x4. The correct copy at twice the
    // size does not make up for the wrong one.
    EXPECT_EQ(scene_error(dir, with_sprite("sprites/red.png")),
              "scenes/s.json: objects[0].sprite_renderer.sprite: \"sprites/red@4x.png\" is 2x2, not 4 times "
              "\"sprites/red.png\" (1x1)");
}

// PNG bytes with one chunk's data changed: `edit` gets the data; the CRC is made anew when `recrc`.
std::string with_chunk_edited(std::string png, std::string_view type, bool recrc,
                              const std::function<void(std::string&)>& edit) {
    // PNG stores its numbers with the high byte first. Each char goes through uint8_t before it is
    // widened, because char may be signed and a byte such as 0xff would otherwise spread ones over
    // the higher bits.
    const auto be32 = [](const std::string& s, std::size_t at) {
        return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
    };
    // Chunks follow the 8-byte signature, each with 4 bytes of length, 4 of type, the data and 4
    // of CRC, so a step is 12 plus the data length. The header chunk has 13 bytes of data, which
    // takes the position from 8 to 33. The condition ensures that length and type can be read.
    for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at)) {
        if (png.compare(at + 4, 4, type) != 0) continue;
        const std::size_t length = be32(png, at);
        std::string data = png.substr(at + 8, length);
        edit(data);
        // The old CRC is kept unless a new one is asked for. With changed data it then no longer
        // matches, which is how a test makes a chunk that fails its check.
        std::string crc = png.substr(at + 8 + length, 4);
        if (recrc) {
            // A PNG chunk's CRC covers the type and the data but not the length, so the two are
            // joined before it is computed.
            const std::string typed = std::string(type) + data;
            const auto c = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
            crc = {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
        }
        const auto n = static_cast<std::uint32_t>(data.size());
        const std::string length_bytes{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        // The edit may change the size of the data. The new length is written into the chunk,
        // while the rest of the file is taken from where the old chunk ended, hence the old length
        // here. Returning at once means that only the first chunk of that type is changed.
        return png.substr(0, at) + length_bytes + std::string(type) + data + crc + png.substr(at + 12 + length);
    }
    // This is not a load_error, so the handlers in the tests do not take it for a refusal by the
    // loader. A fixture without the wanted chunk fails the test.
    throw std::runtime_error("no chunk " + std::string(type));
}

// Sprite files are checked at load as far as that needs no pixels, and decoded when drawing
// starts: a cut or corrupted file is still a load error; one whose compressed pixels alone are
// broken fails at the decode, named as a load error is.
TEST(SpriteFiles, AreCheckedAtLoadAndDecodedWhenDrawingStarts) {
    temp_build dir;
    const std::string good = read_bytes(dir.root() / "sprites/rgba.png");
    // One bit is flipped and the old CRC is left in place, so the fault can be seen without
    // decompressing anything. The edit needs at least three bytes of data in the chunk.
    dir.write("sprites/crc.png", with_chunk_edited(good, "IDAT", false, [](std::string& d) { d[2] ^= 1; }));
    // The closing chunk has no data and so takes exactly 12 bytes. Cutting it off leaves a file
    // that ends cleanly between two chunks, with each remaining CRC intact, so only the check for
    // an end chunk can notice.
    dir.write("sprites/no_end.png", good.substr(0, good.size() - 12));
    const std::string at = "scenes/s.json: objects[0].sprite_renderer.sprite: ";
    const std::pair<std::string, std::string> cases[] = {
        {"sprites/crc.png", at + "broken PNG file \"sprites/crc.png\" (IDAT: CRC error)"},
        {"sprites/no_end.png", at + "broken PNG file \"sprites/no_end.png\" (no end chunk)"},
    };
    for (const auto& [path, message] : cases) EXPECT_EQ(scene_error(dir, with_sprite(path)), message) << path;

    // A good file: its size is known and counted at once, its pixels come with decode_all.
    engine::sprite_store sprites;
    const engine::scene_desc s =
        engine::parse_scene(dir.root(), "scenes/s.json", with_sprite("sprites/rgba.png"), fake_types(), sprites);
    // The reference is taken before decoding and read again afterwards, so decode_all has to fill
    // in this same asset. Scenes that already hold the sprite then see its pixels without being
    // loaded again.
    const engine::sprite_asset& a = *s.objects[0].renderer->sprite;
    EXPECT_EQ(a.width, 2);
    EXPECT_TRUE(a.rgba.empty());
    // 2 * 2 * 4 = 16 bytes are counted although no pixel has been decoded; the size comes from the
    // header. That lets a total be checked before the memory is taken.
    EXPECT_EQ(sprites.pixel_bytes(), 16u);
    sprites.decode_all();
    EXPECT_EQ(a.rgba, (std::vector<std::uint8_t>{10, 20, 30, 40, 200, 100, 50, 255, 0, 0, 0, 0, 255, 255, 255, 128}));
    // Once the pixels are there the compressed bytes are dropped, so a sprite does not hold both
    // forms after decoding.
    EXPECT_TRUE(a.png.empty());

    // Whole chunks with good CRCs around a broken compressed stream: found when decoded.
    dir.write("sprites/stream.png", with_chunk_edited(good, "IDAT", true, [](std::string& d) { d[0] = 0x7f; }));
    engine::sprite_store later;
    // This call stands outside the try block on purpose: the load has to accept the file. The edit
    // overwrote the first byte of the compressed stream, whose low four bits name the method and
    // must be 8 in zlib's format; 0x7f has 15 there. With a fresh CRC, only decompressing reveals
    // it.
    engine::parse_scene(dir.root(), "scenes/s.json", with_sprite("sprites/stream.png"), fake_types(), later);
    try {
        later.decode_all();
        FAIL() << "decoded";
    } catch (const engine::load_error& e) {
        // The message starts with the scene file and the JSON path, though decoding runs after
        // parse_scene has returned. The store therefore has to remember where a sprite was named.
        EXPECT_EQ(std::string(e.what()).rfind(at + "broken PNG file \"sprites/stream.png\" (IDAT: ", 0), 0u)
            << e.what();  // the chunk's name as PNG spells it: case is part of it
    }
}

// Drawing threads decode a build's sprites side by side: every caller returns with every sprite
// decoded, or with the error of the first broken file by path, whoever decoded it.
TEST(SpriteFiles, DecodeOnSeveralThreadsAtOnce) {
    temp_build dir;
    const std::string good = read_bytes(dir.root() / "sprites/rgba.png");
    dir.write("sprites/b_stream.png", with_chunk_edited(good, "IDAT", true, [](std::string& d) { d[0] = 0x7f; }));
    dir.write("sprites/c_stream.png", with_chunk_edited(good, "IDAT", true, [](std::string& d) { d[0] = 0x7e; }));
    // The first round checks that each caller finishes with the work done, the second that each
    // caller gets the same error. Each round has its own store, so nothing decoded in the first is
    // left for the second.
    for (const bool broken : {false, true}) {
        engine::sprite_store sprites;
        std::vector<engine::sprite> drawn;
        // Twelve separate files are written because one path used twelve times would be a single
        // entry in the store, leaving the threads almost nothing to share out.
        for (int i = 0; i < 12; ++i) {
            const std::string name = "sprites/copy" + std::to_string(i) + ".png";
            dir.write(name, good);
            // The scene is a temporary that ends with this statement, while the sprite handle
            // taken from it is used after the threads have finished. The store has to outlive
            // those uses, as it does here.
            drawn.push_back(engine::parse_scene(dir.root(), "s.json", with_sprite(name), fake_types(), sprites)
                                .objects[0]
                                .renderer->sprite);
        }
        // The file c_stream.png is added before b_stream.png, yet the error expected below names
        // b_stream.png. That separates the first by path from the first added, and from whichever
        // thread fails first.
        if (broken)
            for (const char* name : {"sprites/c_stream.png", "sprites/b_stream.png"})
                engine::parse_scene(dir.root(), "s.json", with_sprite(name), fake_types(), sprites);
        // The vector has its full size before a thread starts and each thread writes only its own
        // element, so no lock is needed. Growing it while they run would move the strings under
        // them.
        std::vector<std::string> outcome(6);
        std::vector<std::thread> callers;
        // The index is captured by value because the loop goes on changing it while the threads
        // run. The rest is captured by reference and stays alive until the join below.
        for (std::size_t t = 0; t < outcome.size(); ++t)
            callers.emplace_back([&, t] {
                // The error has to be caught inside the thread, since an exception that leaves a
                // thread's function ends the whole program. It is kept as text and compared on the
                // test's own thread.
                try {
                    sprites.decode_all();
                    outcome[t] = "decoded";
                } catch (const engine::load_error& e) {
                    outcome[t] = e.what();
                }
            });
        // Joining comes before the outcomes are read, as it makes the threads' writes visible
        // here. It must also come before the store and the vector are destroyed at the end of the
        // round.
        for (std::thread& t : callers) t.join();
        for (const std::string& o : outcome) {
            if (broken)
                EXPECT_NE(o.find("\"sprites/b_stream.png\""), std::string::npos) << o;
            else
                EXPECT_EQ(o, "decoded");
        }
        // This holds in the broken round too: a bad file does not keep the good ones from being
        // decoded. Each copy has 2 * 2 * 4 = 16 bytes.
        for (const engine::sprite sp : drawn) EXPECT_EQ(sp->rgba.size(), 16u) << sp->path;
    }
}

TEST(SceneLoader, DecodesEachWrittenPathOnce) {
    temp_build dir;
    engine::sprite_store sprites;
    const engine::scene_desc s = engine::parse_scene(dir.root(), "s.json", R"({"objects": [
        {"name": "a", "sprite_renderer": {"sprite": "sprites/red.png"}},
        {"name": "b", "sprite_renderer": {"sprite": "sprites/red.png"}},
        {"name": "c", "sprite_renderer": {"sprite": "./sprites/red.png"}}]})",
                                                     fake_types(), sprites);
    EXPECT_EQ(s.objects[0].renderer->sprite, s.objects[1].renderer->sprite);
    // The store goes by the path as written and does not tidy it, so "./sprites/red.png" is a
    // second entry although it leads to the same file. Three objects thus give two assets.
    EXPECT_NE(s.objects[0].renderer->sprite, s.objects[2].renderer->sprite);
    EXPECT_EQ(s.objects[2].renderer->sprite->path, "./sprites/red.png");
    EXPECT_EQ(sprites.size(), 2u);
}

TEST(LoadBuild, RejectsBadBuilds) {
    temp_build dir;
    dir.write("scenes/good.json", R"({"objects": []})");
    dir.write("scenes/bad.json", R"({"objects": [{"name": "a", "colour": 1}]})");
    // Opening a FIFO for reading normally blocks until somebody writes to it, and nobody does
    // here. A loader that opened it that way would hang the test instead of failing it. The ASSERT
    // is there because the rows that use it mean nothing without it.
    ASSERT_EQ(::mkfifo((dir.root() / "scenes/fifo.json").c_str(), 0600), 0);  // opened, never waited on
    // Errors in the build file start with its full path, as it was passed in. Errors inside a
    // scene start with the path written in the scenes list, dots included, as the row with
    // "./scenes/bad.json" shows.
    const std::string file = (dir.root() / "build.json").string();
    // Rows with a good first scene check that the index names the faulty entry: scenes[1], not
    // scenes[0]. In the unfinished list, the second line holds the 8 characters of "a.json" with
    // its quotes, so the text ends at column 9.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"scenes": []})", file + ": scenes: build has no scenes"},
        {R"({})", file + ": missing key \"scenes\""},
        {R"({"scenes": ["scenes/good.json"], "title": "x"})",
         file + ": unknown key \"title\" (known keys: scenes, rotation, $schema)"},
        {R"({"$schema": ["build.schema.json"], "scenes": []})",
         file + ": $schema: expected a string, got an array of 1 value"},
        {R"({"scenes": "scenes/good.json"})", file + ": scenes: expected an array, got \"scenes/good.json\""},
        {R"({"scenes": ["scenes/good.json", null]})", file + ": scenes[1]: expected a string, got null"},
        {R"({"scenes": ["scenes/good.json", "../good.json"]})",
         file + ": scenes[1]: path leaves the build folder \"../good.json\""},
        {R"({"scenes": ["scenes/none.json"]})", file + ": scenes[0]: no such file \"scenes/none.json\""},
        {R"({"scenes": ["scenes/good.json/"]})", file + ": scenes[0]: not a folder \"scenes/good.json/\""},
        {R"({"scenes": ["scenes/fifo.json"]})", file + ": scenes[0]: not a regular file \"scenes/fifo.json\""},
        {R"({"scenes": ["scenes/good.json", "./scenes/bad.json"]})",
         "./scenes/bad.json: objects[0]: unknown key \"colour\" (known keys: name, active, position, scale, "
         "sprite_renderer, components, button)"},
        {"{\"scenes\": [\n\"a.json\"", file + ": line 2, column 9: invalid JSON: syntax error while parsing array - "
                                              "unexpected end of input; expected ']'"},
    };
    for (const auto& [text, message] : cases) {
        dir.write("build.json", text);
        EXPECT_EQ(build_error(dir.root() / "build.json"), message) << text;
    }
    // The same refusals apply to the build file itself, but there is no JSON path yet, so the
    // message goes straight from the file to the problem.
    EXPECT_EQ(build_error(dir.root() / "missing.json"), (dir.root() / "missing.json").string() + ": no such file");
    EXPECT_EQ(build_error(dir.root() / "scenes"), (dir.root() / "scenes").string() + ": not a regular file");
    EXPECT_EQ(build_error(dir.root() / "scenes/fifo.json"),
              (dir.root() / "scenes/fifo.json").string() + ": not a regular file");  // never waited on

    // Listing a scene twice is allowed and gives two entries, not one.
    dir.write("build.json", R"({"scenes": ["scenes/good.json", "scenes/good.json"]})");
    EXPECT_EQ(engine::load_build(dir.root() / "build.json", fake_types()).scenes.size(), 2u);
}

// The build the program falls back on loads with the program's own types, from the source tree's
// assets/, and is a show: every scene has a light chain and a button to the next.
TEST(LoadBuild, DefaultBuildIsTheShippedOne) {
    const fs::path p = engine::default_build_file();
    EXPECT_TRUE(p.is_absolute()) << p;
    // The program's own component types are used here, not the fakes, because the shipped scenes
    // name real components and the fakes would refuse them as unknown.
    const engine::build b = engine::load_build(p, test_support::program_types());
    EXPECT_EQ(b.root, fs::canonical(fs::path(LIGHTSHOW_TEST_FIXTURES) / ".." / ".." / "assets"));
    ASSERT_GE(b.scenes.size(), 2u);
    for (const engine::scene_desc& s : b.scenes) {
        // Both are collected over the whole scene, so the chain and the button may sit on
        // different objects. Neither check asks whether an object is active.
        bool chain = false, button = false;
        for (const engine::object_desc& o : s.objects) {
            button |= o.button.has_value();
            // A light chain is recognised by its type having a cycle_phase, not by its name, so
            // renaming the component type does not break this test.
            for (const engine::component_desc& c : o.components) chain |= c.type->cycle_phase != nullptr;
        }
        EXPECT_TRUE(chain) << s.path;
        EXPECT_TRUE(button) << s.path;
    }
}

}  // namespace

namespace {

TEST(SceneAsBuild, PlaysOneSceneWithThePathsOfTheBuildThatListsIt) {
    temp_build dir;
    // Every scene that is expected to load here has this same text. What differs is where the file
    // lies, so a different sprite can only come from the search for it.
    const std::string scene = with_sprite("sprites/red.png");
    dir.write("scenes/mine.json", scene);
    dir.write("scenes/other.json", scene);
    // The list writes "./scenes/mine.json" while the test asks for "scenes/mine.json", and the
    // path expected below is the one without the dot.
    dir.write("build.json", R"({"scenes": ["scenes/other.json", "./scenes/mine.json"]})");
    // The folders are set up so that the search ends at a different height each time: loose has
    // its own sprites, deep/er finds them one folder up in deep, and up has none on the way and
    // reaches the build folder's.
    for (const char* folder : {"loose/sprites", "deep/sprites", "deep/er", "up"})
        fs::create_directories(dir.root() / folder);
    fs::copy_file(dir.root() / "sprites/red.png", dir.root() / "loose/sprites/red.png");
    fs::copy_file(dir.root() / "sprites/red.png", dir.root() / "deep/sprites/red.png");
    dir.write("loose/alone.json", scene);
    dir.write("deep/er/alone.json", scene);
    dir.write("up/alone.json", scene);
    dir.write("loose/climbs.json", with_sprite("../sprites/red.png"));
    // A scene its build lists plays as in that build; any other looks for each sprite in its own
    // folder, then in each folder above up to the build's, and is read beneath the build's.
    struct row {
        std::string scene_file;
        std::string sprite;  // where it was found, from the build folder
    };
    for (const row& r : {row{"scenes/mine.json", "sprites/red.png"}, row{"loose/alone.json", "loose/sprites/red.png"},
                         row{"deep/er/alone.json", "deep/sprites/red.png"}, row{"up/alone.json", "sprites/red.png"}}) {
        SCOPED_TRACE(r.scene_file);
        const engine::build b = engine::load_build_or_scene(dir.root() / r.scene_file, fake_types());
        // The build lists two scenes, but only the one asked for is loaded.
        ASSERT_EQ(b.scenes.size(), 1u);
        EXPECT_EQ(b.root, dir.root());
        // The root is the folder of the build.json found above, while the file is the scene that
        // was passed. Code that reports the file and code that resolves paths therefore work from
        // different places.
        EXPECT_EQ(b.file, dir.root() / r.scene_file);
        EXPECT_EQ(b.scenes[0].path, r.scene_file);
        ASSERT_TRUE(b.scenes[0].objects.at(0).renderer->sprite);
        EXPECT_EQ(b.scenes[0].objects.at(0).renderer->sprite->path, r.sprite);
    }
    // Not found anywhere: every folder looked in is named, nearest first. A path that climbs out
    // of the folder it is looked in is refused there, not looked for further up.
    const auto load_error_of = [](const fs::path& file) {
        try {
            engine::load_build_or_scene(file, fake_types());
        } catch (const engine::load_error& e) {
            // Both returns are made std::string because the lambda's return type is deduced and
            // they have to agree. It also copies the text, which belongs to the exception and
            // would be gone after the handler.
            return std::string(e.what());
        }
        return std::string("loaded");
    };
    const std::string d = dir.root().string();
    dir.write("deep/er/missing.json", with_sprite("sprites/none.png"));
    // The scene is named by its path from the build folder, but the folders searched are given in
    // full. The search for this scene starts in deep/er and ends at the build folder, which makes
    // three.
    EXPECT_EQ(load_error_of(dir.root() / "deep/er/missing.json"),
              "deep/er/missing.json: objects[0].sprite_renderer.sprite: no such file \"sprites/none.png\" (looked in " +
                  d + "/deep/er, " + d + "/deep, " + d + ")");
    // Seen from loose, the path leads to the build's own sprites/red.png, which exists. It is
    // refused all the same, because it leaves the folder it is looked up in.
    EXPECT_EQ(
        load_error_of(dir.root() / "loose/climbs.json"),
        "loose/climbs.json: objects[0].sprite_renderer.sprite: path leaves the build folder \"../sprites/red.png\"");
    // With no build.json above, the scene's own folder is the only one.
    temp_build lone;
    // Writing no build.json in this folder is what the case depends on. The scene's folder then
    // acts as the build folder, so the message names the scene by its file name alone.
    lone.write("alone.json", with_sprite("sprites/none.png"));
    EXPECT_EQ(load_error_of(lone.root() / "alone.json"),
              "alone.json: objects[0].sprite_renderer.sprite: no such file \"sprites/none.png\" (looked in " +
                  lone.root().string() + ")");
    // A build file is loaded as one.
    EXPECT_EQ(engine::load_build_or_scene(dir.root() / "build.json", fake_types()).scenes.size(), 2u);
    // Where a build belongs, a scene file is told apart, with the build to pass instead.
    const std::string m = build_error(dir.root() / "scenes/mine.json");
    // load_build takes only builds, so a scene passed to it is an error even though the file is
    // good. The message goes on to suggest what to pass instead, which the next checks look at.
    EXPECT_EQ(m.rfind((dir.root() / "scenes/mine.json").string() +
                          ": this looks like a scene file, not a build; pass a build file that lists it, e.g. --build ",
                      0),
              0u)
        << m;
    EXPECT_NE(m.find("build.json (lightshow play plays a scene file on its own)"), std::string::npos) << m;
    // The build.json above does not list this scene, so the advice is a new build file beside it.
    // The scene's name in the suggested text is relative to that place: alone.json, not
    // loose/alone.json.
    EXPECT_NE(build_error(dir.root() / "loose/alone.json")
                  .find("e.g. a build.json beside it holding {\"scenes\": [\"alone.json\"]}"),
              std::string::npos);
}

}  // namespace
