// The light string against the chain it generalises: with prefix "drita" and 34 lights it keeps
// every field and every tint of `dritat_tek_cift33` frame for frame, missing lights included;
// its laps follow from its count; its palette colours the tints; bad settings are load errors.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "engine/errors.hpp"
#include "files/load.hpp"
#include "light_chain/light_string.hpp"
#include "support/scenes.hpp"
#include "support/state.hpp"
#include "support/types.hpp"

namespace {

using test_support::program_types;

// Every traced field of a component and every tint of the scene, as one comparable text.
std::string traced(engine::scene& s) {
    // Collects what visit_traced reports through the field overloads, each as name=value and a
    // space. The text is only ever compared with another text built in the same visiting order, so
    // nothing parses it back.
    struct writer final : engine::field_visitor {
        std::string out;
        void field(std::string_view n, engine::field_access, bool& v) override { add(n, v ? "t" : "f"); }
        void field(std::string_view n, engine::field_access, std::int32_t& v) override { add(n, std::to_string(v)); }
        void field(std::string_view n, engine::field_access, std::span<float> v) override {
            std::string t;
            // Floats go in as their bit patterns, not as decimals: std::to_string keeps six places
            // and would hide a small drift. It also tells 0.0 from -0.0 and lets a NaN equal
            // itself.
            for (float f : v) t += std::to_string(std::bit_cast<std::uint32_t>(f)) + ",";
            add(n, t);
        }
        // The two scenes own different renderers, so an address could not match between them; the
        // owner's name can.
        void field(std::string_view n, engine::field_access, engine::sprite_renderer*& v) override {
            add(n, v ? v->owner().name() : "null");
        }
        void add(std::string_view n, const std::string& v) { out += std::string(n) + "=" + v + " "; }
    } w;
    for (auto& o : s.objects()) {
        for (const auto& c : o.components()) {
            // The enabled flag and the frame error are part of the text, so a component that stops
            // or fails must do so in the same frame in both scenes.
            w.out += o.name() + ":" + (c->enabled() ? "on " : "off ") + std::string(c->frame_error()) + " ";
            c->type().visit_traced(*c, w);
        }
        if (const auto* r = o.sprite_renderer()) {
            const engine::color& t = r->tint();
            for (float f : {t.r, t.g, t.b, t.a}) w.out += std::to_string(std::bit_cast<std::uint32_t>(f)) + ",";
            w.out += (r->sprite() ? r->sprite()->path : "-") + " ";
        }
    }
    return w.out;
}

// Stored fields are those a scene file would state; with none given, the component runs on its
// defaults.
engine::component_desc string_desc(std::vector<engine::stored_field> stored = {}) {
    return {program_types().find("light_string"), std::move(stored)};
}

TEST(LightString, TracesLikeTheChainItGeneralises) {
    struct variant {
        const char* name;
        test_support::chain_scene_options options;
    };
    // The sets hold light numbers: those left out of the scene, those present but inactive, and
    // those present without a renderer.
    const auto with = [](std::set<int> missing, std::set<int> inactive, std::set<int> bare) {
        test_support::chain_scene_options o = test_support::chain_of("dritat_tek_cift33");
        o.missing = std::move(missing);
        o.inactive = std::move(inactive);
        o.without_renderer = std::move(bare);
        return o;
    };
    // With 34 lights numbered 0 to 33, the gaps fall early (7), in the middle (20) and on the last
    // light (33), the one that ends a lap.
    for (const variant& v : {variant{"whole", with({}, {}, {})}, variant{"gaps", with({7}, {20}, {33})}}) {
        SCOPED_TRACE(v.name);
        engine::sprite_store sprites;
        test_support::recording_host host;
        const engine::scene_desc chain_desc = test_support::chain_scene(v.options, sprites);
        // A copy of the whole description, so the scenes differ in one component alone and any
        // difference in the traces comes from it.
        engine::scene_desc string_scene = chain_desc;
        // The defaults are the chain's; stating them changes nothing.
        string_scene.objects[0].components[0] =
            string_desc({{"prefix", std::string("drita")}, {"count", std::int32_t{34}}, {"step", 0.07f}});
        engine::scene chain(chain_desc, 0, host);
        engine::scene string(string_scene, 0, host);
        for (int frame = 1; frame <= 1500; ++frame) {  // three cycles
            chain.update_components();
            string.update_components();
            // ASSERT stops at the first frame that differs; the frames after it would mostly
            // repeat the same fault and bury where it began.
            ASSERT_EQ(traced(chain), traced(string)) << "frame " << frame;
        }
    }
}

// The frame in which the first forward lap ends: the lap-end light is count - 1, which starts one
// frame after its predecessor and takes 29 steps of 0.07 to fall from 2 to 0 or below.
TEST(LightString, LapsFollowFromTheCount) {
    // From the smallest count the settings accept up to a long string; 34 is the chain's own
    // length.
    for (std::int32_t count : {2, 3, 34, 41, 1000}) {
        SCOPED_TRACE(count);
        engine::sprite_store sprites;
        test_support::recording_host host;
        test_support::chain_scene_options o;
        o.type = program_types().find("light_string");
        o.prefix = "x";
        o.lights = count;
        engine::scene_desc d = test_support::chain_scene(o, sprites);
        // The prefix and count repeat o.prefix and o.lights, so the component drives the same
        // lights that chain_scene made.
        d.objects[0].components[0] = string_desc({{"prefix", std::string("x")}, {"count", count}});
        engine::scene s(d, 0, host);
        int frame = 0;
        // The key is absent from the state until the first forward lap ends, so its arrival marks
        // the frame. The counter rises after each update and so equals the number of updates made.
        while (test_support::read_state(*s.objects()[0].components()[0]).count("numeroxhirot") == 0) {
            s.update_components();
            ++frame;
        }
        // 28 steps of 0.07 take off 1.96 and leave the level above 0, the 29th brings it to 2.03
        // and below. Two lights therefore give frame 30, 34 give 62 and 1000 give 1028.
        EXPECT_EQ(frame, count - 1 + 29);
        EXPECT_EQ(test_support::read_state(*s.objects()[0].components()[0]).levels().size(),
                  static_cast<std::size_t>(count));
    }
}

TEST(LightString, PaletteColoursTheLightsInTurn) {
    engine::sprite_store sprites;
    test_support::recording_host host;
    test_support::chain_scene_options o;
    o.type = program_types().find("light_string");
    o.prefix = "p";
    o.lights = 5;
    engine::scene_desc d = test_support::chain_scene(o, sprites);
    // Fewer colours than lights, so the palette has to start again: lights 0, 2 and 4 take the
    // first colour, 1 and 3 the second.
    const std::vector<engine::palette_colour> palette{{255, 0, 0}, {0, 255, 51}};
    d.objects[0].components[0] = string_desc({{"prefix", std::string("p")}, {"count", 5}, {"palette", palette}});
    engine::scene s(d, 0, host);
    for (int f = 0; f < 10; ++f) s.update_components();  // every light touched
    // A palette value of 51 becomes the fraction 0.2, while 255 becomes 255.0 and not 1.0, as in
    // the white of the chains.
    const float fifth = 51.0f / 255.0f;
    for (int k = 0; k < 5; ++k) {
        // Object 0 holds the component, so light k is object k + 1.
        const engine::color t = s.objects()[static_cast<std::size_t>(k) + 1].sprite_renderer()->tint();
        // Alpha is set to 0 on both sides, which leaves only red, green and blue to compare.
        if (k % 2 == 0)
            EXPECT_EQ((engine::color{t.r, t.g, t.b, 0}), (engine::color{255.0f, 0.0f, 0.0f, 0})) << k;
        else
            EXPECT_EQ((engine::color{t.r, t.g, t.b, 0}), (engine::color{0.0f, 255.0f, fifth, 0})) << k;
    }
    // White, the default, is exactly the chains' colour.
    const light_chain::light_rgb white = light_chain::tint_of({255, 255, 255});
    EXPECT_EQ(std::vector<float>({white.r, white.g, white.b}), std::vector<float>({255.0f, 255.0f, 255.0f}));
}

TEST(LightString, BadSettingsAreLoadErrors) {
    struct bad {
        const char* component;
        const char* message;
    };
    // Each message is looked for anywhere in the error, so a case may give only the part that
    // matters. The counts 1 and 100001 lie just outside the accepted range, and "levels" is
    // refused because it is no setting of the component.
    const bad cases[] = {
        {R"("count": 1)", "objects[0].components[0].count: expected a number of lights from 2 to 100000, got 1"},
        {R"("count": 100001)", "components[0].count: expected a number of lights from 2 to 100000, got 100001"},
        {R"("count": 2.5)", "components[0].count"},
        {R"("step": 0)", "components[0].step: expected a step above 0, got 0"},
        {R"("prefix": "")", "components[0].prefix: expected a name prefix of 1 to 20 bytes, got \"\""},
        {R"("palette": [])", "components[0].palette: expected a colour or a list of colours, got []"},
        {R"("palette": "#ff00")", "components[0].palette: expected a colour \"#rrggbb\" or [r, g, b]"},
        {R"("palette": [[255, 0, 256]])", "components[0].palette[0][2]: expected a whole number from 0 to 255"},
        {R"("levels": [1])", "unknown key \"levels\" for \"light_string\""},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.component);
        // The opening text ends with a comma after the type, so each case adds exactly one member
        // to an otherwise valid component.
        const std::string text = std::string(R"({"objects": [{"name": "s", "components": [{"type": "light_string", )") +
                                 c.component + "}]}]}";
        engine::sprite_store sprites;
        try {
            engine::parse_scene(".", "scenes/s.json", text, program_types(), sprites);
            // ADD_FAILURE, unlike FAIL, does not return from the test, so the remaining cases
            // still run when one is wrongly accepted.
            ADD_FAILURE() << "loaded";
        } catch (const engine::load_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
