// Strings along paths: what a string object expands into (names, order, sprites, scales, tints,
// the component's settings), lights spaced evenly along straight, closed and smooth paths, the
// wire under them, and the load errors of bad string objects.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "files/load.hpp"
#include "support/types.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path fixtures = fs::path(LIGHTSHOW_TEST_FIXTURES) / "load";  // sprites/red.png, rgba.png

// Takes the objects as comma-separated JSON without the array's brackets. The scene path given
// here turns up in the wire's sprite name. The store belongs to the caller, who can decode its
// pictures afterwards.
engine::scene_desc load(const std::string& objects, engine::sprite_store& sprites) {
    return engine::parse_scene(fixtures, "scenes/s.json", R"({"objects": [)" + objects + "]}",
                               test_support::program_types(), sprites);
}

// Gives "loaded" when nothing is thrown, so a string wrongly accepted shows up as a text mismatch.
// Each call has its own store, so no sprites carry over between cases.
std::string error_of(const std::string& objects) {
    engine::sprite_store sprites;
    try {
        load(objects, sprites);
    } catch (const engine::load_error& e) {
        return e.what();
    }
    return "loaded";
}

float distance(engine::vec2 a, engine::vec2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

TEST(StringPath, ExpandsIntoTheWireTheLightsAndTheStringObject) {
    engine::sprite_store sprites;
    const engine::scene_desc s = load(R"({"name": "before"},
        {"name": "eaves", "active": false, "string": {"prefix": "e", "count": 5, "path": [[0, 0], [100, 0]],
         "sprite": ["sprites/red.png", "sprites/rgba.png"], "scale": [0.5, 2], "order": 4,
         "palette": "#ff0000", "step": 0.25, "wire": {"width": 2}}},
        {"name": "after"})",
                                      sprites);
    // The object before, the wire, five lights, the string object itself and the object after: 1 +
    // 1 + 5 + 1 + 1 = 9. The expansion takes the string's place in the list, so its neighbours
    // keep their order.
    ASSERT_EQ(s.objects.size(), 9u);
    EXPECT_EQ(s.objects[0].name, "before");
    EXPECT_EQ(s.objects[1].name, "eaves_wire");
    ASSERT_TRUE(s.objects[1].renderer);
    EXPECT_EQ(s.objects[1].renderer->order, 3);  // just under the lights
    EXPECT_EQ(s.objects[1].renderer->sprite->path, "(wire of objects[1].string in scenes/s.json)");
    for (int k = 0; k < 5; ++k) {
        const engine::object_desc& light = s.objects[static_cast<std::size_t>(k) + 2];
        EXPECT_EQ(light.name, "e" + std::to_string(k));
        EXPECT_TRUE(light.active);  // the lights are there for whatever finds them
        // An open path has a light at both ends, so five lights leave four gaps of 100 / 4 = 25
        // units.
        EXPECT_EQ(light.position, (engine::vec2{25.0f * static_cast<float>(k), 0.0f}));
        // The scale and sprite lists repeat along the string: lights 0, 2 and 4 take the first
        // entry, lights 1 and 3 the second.
        EXPECT_EQ(light.scale, k % 2 ? 2.0f : 0.5f);
        EXPECT_EQ(light.renderer->sprite->path, k % 2 ? "sprites/rgba.png" : "sprites/red.png");
        EXPECT_EQ(light.renderer->tint, (engine::color{1.0f, 1.0f, 1.0f, 0.0f}));
        EXPECT_EQ(light.renderer->order, 4);
        EXPECT_TRUE(light.components.empty());
    }
    // Comes after its lights: one object before, one wire and five lights put it at index 7.
    const engine::object_desc& own = s.objects[7];
    EXPECT_EQ(own.name, "eaves");
    EXPECT_FALSE(own.active);
    ASSERT_TRUE(own.renderer);
    // The string object has a renderer but no picture of its own, so the renderer must be checked
    // before the sprite is compared with null.
    EXPECT_EQ(own.renderer->sprite, nullptr);
    ASSERT_EQ(own.components.size(), 1u);
    EXPECT_EQ(own.components[0].type->name, "light_string");
    // Collects the names of the settings passed on to the component. The keys used up by the
    // expansion, such as path, sprite, scale, order and wire, must not be among them, and the
    // comparison checks the order too.
    std::vector<std::string> settings;
    for (const auto& f : own.components[0].stored) settings.push_back(f.name);
    EXPECT_EQ(settings, (std::vector<std::string>{"prefix", "count", "palette", "step"}));
    EXPECT_EQ(s.objects[8].name, "after");
}

TEST(StringPath, SpacesTheLightsEvenlyAlongThePath) {
    engine::sprite_store sprites;
    // A closed square of side 100 with 8 lights: one every 50 units, the last before the start.
    const engine::scene_desc square = load(R"({"name": "sq", "string": {"prefix": "q", "count": 8,
        "path": [[0, 0], [100, 0], [100, 100], [0, 100]], "closed": true, "sprite": "sprites/red.png"}})",
                                           sprites);
    // A closed path divides its length by the count, not by the count less one: 400 / 8 = 50.
    // Light 3 is 150 units along, 100 on the first side and 50 on the second, at (100, 50). With
    // no wire, the lights start at index 0.
    const engine::vec2 want[8] = {{0, 0}, {50, 0}, {100, 0}, {100, 50}, {100, 100}, {50, 100}, {0, 100}, {0, 50}};
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(square.objects[k].position, want[k]) << k;

    // A smooth open curve: it starts and ends at the path's ends, passes through its middle
    // point, and its lights are as far apart each from the next.
    const engine::scene_desc arch = load(R"({"name": "a", "string": {"prefix": "a", "count": 41,
        "path": [[0, 300], [200, 0], [400, 300]], "smooth": true, "sprite": "sprites/red.png"}})",
                                         sprites);
    EXPECT_EQ(arch.objects[0].position, (engine::vec2{0, 300}));
    EXPECT_NEAR(arch.objects[40].position.x, 400.0f, 1e-3f);
    EXPECT_NEAR(arch.objects[40].position.y, 300.0f, 1e-3f);
    // Light 20 has 20 of the 40 gaps on either side, and the path is symmetric, so it should sit
    // at the middle point.
    EXPECT_NEAR(arch.objects[20].position.x, 200.0f, 0.5f);
    EXPECT_NEAR(arch.objects[20].position.y, 0.0f, 0.5f);
    const float first = distance(arch.objects[0].position, arch.objects[1].position);
    // Measures straight lines between neighbours, which come out slightly shorter than the curve
    // where it bends, so the gaps may differ from the first by 2 percent.
    for (std::size_t k = 1; k < 41; ++k)
        EXPECT_NEAR(distance(arch.objects[k - 1].position, arch.objects[k].position), first, first * 0.02f) << k;
}

TEST(StringPath, DrawsTheWireUnderThePath) {
    engine::sprite_store sprites;
    const engine::scene_desc s = load(R"({"name": "w", "string": {"prefix": "w", "count": 2,
        "path": [[10, 20], [110, 20]], "sprite": "sprites/red.png", "wire": {"color": [200, 100, 50], "width": 4}}})",
                                      sprites);
    const engine::object_desc& wire = s.objects[0];
    // A reference to the asset itself, so the pixels that decode_all fills in below are seen
    // through it.
    const engine::sprite_asset& a = *wire.renderer->sprite;
    EXPECT_TRUE(a.rgba.empty());  // drawn when something is going to draw it, not at load
    sprites.decode_all();
    // Halfway between x = 10 and x = 110, at the line's own y of 20.
    EXPECT_EQ(wire.position, (engine::vec2{60.0f, 20.0f}));  // centred on the line
    ASSERT_EQ(a.rgba.size(), static_cast<std::size_t>(a.width * a.height * 4));
    // Pixels are stored row by row, four bytes each with alpha last, hence the + 3.
    const auto alpha = [&](int x, int y) { return a.rgba[static_cast<std::size_t>((y * a.width + x) * 4 + 3)]; };
    // The line runs along the boundary between rows cy - 1 and cy, so both have their centres half
    // a unit from it, well within the half width of 2.
    const int cx = a.width / 2, cy = a.height / 2;
    EXPECT_EQ(alpha(cx, cy), 255);
    EXPECT_EQ(alpha(cx, cy - 1), 255);  // 4 units wide: 2 on either side of the line
    EXPECT_EQ(alpha(cx, cy + 3), 0);    // the last row: a pixel and a half beyond the edge
    EXPECT_EQ(alpha(0, 0), 0);
    // Without the + 3 this is the pixel's first byte, the red of the wire's colour.
    EXPECT_EQ(a.rgba[static_cast<std::size_t>((cy * a.width + cx) * 4)], 200);
}

TEST(StringPath, BadStringsAreLoadErrors) {
    // Supplies a valid prefix, count and sprite, so the keys passed in are the only cause of an
    // error. Cases about those three keys write out the whole object instead.
    const auto with = [](const std::string& keys) {
        return R"({"name": "s", "string": {"prefix": "s", "count": 3, "sprite": "sprites/red.png", )" + keys + "}}";
    };
    struct bad {
        std::string objects;
        // A part of the expected text, not all of it; some cases give only the place and the start
        // of the complaint.
        std::string message;
    };
    // The last case has an empty string object as well as a position key, so it also fixes which
    // complaint comes first: the unknown key, not the string's missing ones.
    const bad cases[] = {
        {with(R"("path": [[0, 0]])"), "objects[0].string.path: expected at least 2 points for an open path, got 1"},
        {with(R"("path": [[0, 0], [1, 1]], "closed": true)"),
         "objects[0].string.path: expected at least 3 points for a closed path, got 2"},
        {with(R"("path": [[5, 5], [5, 5]])"), "objects[0].string.path: the path has no length"},
        {with(R"("path": [[0, 0], [1]])"), "objects[0].string.path[1]"},
        {with(R"("path": [[0, 0], [1, 1]], "colour": 1)"), "objects[0].string: unknown key \"colour\""},
        {with(R"("path": [[0, 0], [1, 1]], "wire": {"width": 0})"), "objects[0].string.wire.width: expected a width"},
        {with(R"("path": [[0, 0], [1e30, 1e30]], "wire": {})"),
         "objects[0].string.wire: the wire's picture would be too large"},
        {R"({"name": "s", "string": {"prefix": "s", "count": 3, "path": [[0, 0], [1, 1]], "sprite": "sprites/none.png"}})",
         "objects[0].string.sprite: no such file \"sprites/none.png\""},
        {R"({"name": "s", "string": {"prefix": "s", "count": 1, "path": [[0, 0], [1, 1]], "sprite": "sprites/red.png"}})",
         "objects[0].string.count: expected a number of lights from 2 to 100000, got 1"},
        {R"({"name": "s", "string": {"count": 3, "path": [[0, 0], [1, 1]], "sprite": "sprites/red.png"}})",
         "objects[0].string: missing key \"prefix\""},
        {R"({"name": "s", "position": [1, 1], "string": {}})", "objects[0]: unknown key \"position\""},
    };
    // The second load runs only when the check fails, to print the message that was actually
    // given.
    for (const bad& c : cases) EXPECT_NE(error_of(c.objects).find(c.message), std::string::npos) << error_of(c.objects);
}

}  // namespace
