// The light chain machine frame by frame: lap ends and hand-overs at the frames the show's
// timing gives, the exact alphas of a flash lap, and what a frame keeps when a light is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <vector>

#include "light_chain/light_chain.hpp"
#include "support/chain_variants.hpp"
#include "support/scenes.hpp"
#include "support/state.hpp"
#include "support/types.hpp"

namespace {

using test_support::component_state;
using test_support::read_state;

const engine::registry& types() { return test_support::program_types(); }

using variant = test_support::chain_variant;
constexpr const auto& variants = test_support::chain_variants;

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// A scene with one chain of the variant and whatever lights the options leave in it.
class chain_fixture {
public:
    // `edit` may change the scene description before the scene is made from it.
    explicit chain_fixture(const variant& v, test_support::chain_scene_options o = {},
                           const std::function<void(engine::scene_desc&, engine::sprite_store&)>& edit = {})
        : v_(v) {
        o.type = types().find(v.type);
        o.prefix = v.prefix;
        if (o.lights == 0) o.lights = v.lights;
        desc_ = test_support::chain_scene(o, sprites_);
        if (edit) edit(desc_, sprites_);
        scene_ = std::make_unique<engine::scene>(desc_, 0, host_);
    }

    engine::scene& scene() { return *scene_; }
    engine::component& chain() { return *scene_->objects()[0].components()[0]; }
    component_state state() { return read_state(chain()); }
    engine::scene_object* light(int k) {
        for (auto& o : scene_->objects())
            if (o.name() == v_.prefix + std::to_string(k)) return &o;
        return nullptr;
    }
    float alpha(int k) { return light(k)->sprite_renderer()->tint().a; }
    engine::sprite own_sprite() {  // nullptr also when the chain's object has no renderer
        const engine::sprite_renderer* r = scene_->objects()[0].sprite_renderer();
        return r ? r->sprite() : nullptr;
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) step();
    }
    void step() {
        ++frame_;
        scene_->update_components();
    }
    int frame() const { return frame_; }

private:
    variant v_;
    engine::sprite_store sprites_;
    test_support::recording_host host_;
    engine::scene_desc desc_;
    std::unique_ptr<engine::scene> scene_;
    int frame_ = 0;
};

class LightChain : public testing::TestWithParam<variant> {};

INSTANTIATE_TEST_SUITE_P(Variants, LightChain, testing::ValuesIn(variants),
                         [](const auto& info) { return std::string(info.param.type); });

TEST_P(LightChain, StartsInTheForwardSweepWithFullLevels) {
    chain_fixture f(GetParam());
    const auto s = f.state();
    EXPECT_EQ(s.phase(), "b");
    EXPECT_TRUE(s.flag("faded"));
    EXPECT_TRUE(s.flag("fade0"));
    EXPECT_FALSE(s.flag("fade1"));
    for (const char* n :
         {"numeroxhirot", "numeroxhirotlart", "numeroxhirottek", "numeroxhirotcift", "numeroxhirotgjithsej", "i"})
        EXPECT_EQ(s.count(n), 0) << n;
    ASSERT_EQ(s.levels().size(), static_cast<std::size_t>(GetParam().declared));
    for (float c : s.levels()) EXPECT_EQ(c, 2.0f);
    for (float d : s.floats.at("delta")) EXPECT_EQ(d, 0.07f);
    EXPECT_EQ(s.refs.at("sprite"), nullptr);
}

// Every phase change and re-arm of three whole cycles falls in the frame the timing table gives,
// and nothing else changes phase; after each frame exactly one flag is set and the chain is on.
TEST_P(LightChain, LapEndsFallInTheTimingTableFrames) {
    const variant& v = GetParam();
    const bool long_chain = v.lights == 41;
    // (frame of the first cycle, what happened) for every lap end.
    const std::vector<std::pair<int, std::string>> first_cycle =
        long_chain
            ? std::vector<std::pair<int, std::string>>{{69, "b rearm"},      {138, "b->b1"},       {206, "b1 rearm"},
                                                       {275, "b1->btek"},    {303, "btek->bcift"}, {331, "bcift->btek"},
                                                       {360, "btek->bcift"}, {388, "bcift->btek"}, {417, "btek->bcift"},
                                                       {445, "bcift->btek"}, {474, "btek->bcift"}, {502, "bcift->b"}}
            : std::vector<std::pair<int, std::string>>{{62, "b rearm"},      {124, "b->b1"},       {185, "b1 rearm"},
                                                       {247, "b1->btek"},    {275, "btek->bcift"}, {303, "bcift->btek"},
                                                       {332, "btek->bcift"}, {360, "bcift->btek"}, {389, "btek->bcift"},
                                                       {417, "bcift->btek"}, {446, "btek->bcift"}, {474, "bcift->b"}};
    std::vector<std::pair<int, std::string>> expected;
    for (int cycle = 0; cycle < 3; ++cycle)
        for (const auto& [frame, what] : first_cycle) expected.emplace_back(frame + cycle * v.cycle, what);

    chain_fixture f(v);
    std::vector<std::pair<int, std::string>> seen;
    component_state before = f.state();
    for (int frame = 1; frame <= 3 * v.cycle; ++frame) {
        f.step();
        const component_state after = f.state();
        ASSERT_NE(after.phase(), "") << "frame " << frame;
        ASSERT_TRUE(f.chain().enabled()) << "frame " << frame;
        EXPECT_EQ(after.count("numeroxhirottek"), 0);
        EXPECT_EQ(after.count("numeroxhirotcift"), 0);
        if (after.phase() != before.phase())
            seen.emplace_back(frame, before.phase() + "->" + after.phase());
        else if (after.count("numeroxhirot") > before.count("numeroxhirot"))
            seen.emplace_back(frame, "b rearm");
        else if (after.phase() == "b1" && after.count("numeroxhirotlart") > before.count("numeroxhirotlart"))
            seen.emplace_back(frame, "b1 rearm");
        before = after;
    }
    EXPECT_EQ(seen, expected);
}

TEST_P(LightChain, StateRepeatsWithTheCycleLength) {
    const variant& v = GetParam();
    chain_fixture f(v);
    f.run(v.cycle);  // from the second cycle on, every light has been written at least once
    std::vector<component_state> states;
    std::vector<std::vector<float>> alphas;
    for (int i = 0; i < 2 * v.cycle; ++i) {
        f.step();
        states.push_back(f.state());
        std::vector<float> a;
        for (int k = 0; k < v.lights; ++k) a.push_back(f.alpha(k));
        alphas.push_back(a);
    }
    for (int i = 0; i < v.cycle; ++i) {
        ASSERT_EQ(states[i].flags, states[i + v.cycle].flags) << "frame " << v.cycle + 1 + i;
        ASSERT_EQ(states[i].ints, states[i + v.cycle].ints) << "frame " << v.cycle + 1 + i;
        ASSERT_EQ(states[i].floats, states[i + v.cycle].floats) << "frame " << v.cycle + 1 + i;
        ASSERT_EQ(alphas[i], alphas[i + v.cycle]) << "frame " << v.cycle + 1 + i;
    }
}

// The forward hand-over: the chain is switched off and on again within the call, and the
// backward sweep's first step lights the last light again in the same frame.
TEST_P(LightChain, ForwardHandOverRunsTheBackwardStepInTheSameFrame) {
    const variant& v = GetParam();
    const int last = v.lights - 1;
    chain_fixture f(v);
    const int handover = 2 * (v.lights + 28);
    f.run(handover);
    const auto s = f.state();
    EXPECT_EQ(s.phase(), "b1");
    EXPECT_TRUE(f.chain().enabled());
    EXPECT_EQ(s.count("numeroxhirot"), 2);
    EXPECT_EQ(s.count("numeroxhirotlart"), 0);
    for (int k = 0; k < v.lights; ++k) EXPECT_EQ(s.levels()[k], k == last ? 2.0f - 0.07f : 2.0f) << k;
    EXPECT_EQ(f.alpha(last), 2.0f - 0.07f);
    EXPECT_LE(f.alpha(last - 1), 0.0f);  // written by the forward step of this frame
    EXPECT_EQ(f.own_sprite()->path, "light" + std::to_string(last) + ".png");
}

TEST_P(LightChain, BackwardHandOverStartsTheEvenFlashInTheSameFrame) {
    const variant& v = GetParam();
    chain_fixture f(v);
    f.run(4 * (v.lights + 28) - 1);
    const auto s = f.state();
    EXPECT_EQ(s.phase(), "btek");
    EXPECT_EQ(s.count("numeroxhirot"), 0);
    EXPECT_EQ(s.count("numeroxhirotlart"), 2);
    for (int k = 0; k < v.lights; ++k) {
        EXPECT_EQ(s.levels()[k], k % 2 == 0 ? 1.9299999f : 2.0f) << k;
        if (k % 2 == 0) {
            EXPECT_EQ(f.alpha(k), 1.9299999f) << k;
        } else {
            EXPECT_LE(f.alpha(k), 0.0f) << k;
        }
    }
    const int last_even = (v.lights - 1) / 2 * 2;
    EXPECT_EQ(f.own_sprite()->path, "light" + std::to_string(last_even) + ".png");
}

// A flash lap from full level writes these alphas to its whole set; the even hand-over starts
// the odd flash in the same frame, and the odd lap end leaves every light at the same alpha.
TEST_P(LightChain, FlashLapsWriteTheExactAlphas) {
    const variant& v = GetParam();
    chain_fixture f(v);
    const int even_start = 4 * (v.lights + 28) - 1;
    f.run(even_start - 1);
    const std::pair<int, float> table[] = {{1, 1.9299999f},   {2, 1.8599999f},    {14, 1.0199993f},
                                           {15, 0.94999927f}, {28, 0.039999351f}, {29, -0.030000649f}};
    int step = 0;
    for (const auto& [at, alpha] : table) {
        f.run(at - step);
        step = at;
        for (int k = 0; k < v.lights; k += 2)
            ASSERT_TRUE(same_bits(f.alpha(k), alpha)) << "step " << at << " light " << k;
    }
    // Step 29 ended the even lap: the odd flash ran its first step in the same frame.
    auto s = f.state();
    EXPECT_EQ(s.phase(), "bcift");
    EXPECT_EQ(s.count("numeroxhirottek"), 0);
    for (int k = 0; k < v.lights; ++k) {
        EXPECT_EQ(s.levels()[k], k % 2 ? 1.9299999f : 2.0f) << k;
        EXPECT_EQ(f.alpha(k), k % 2 ? 1.9299999f : -0.030000649f) << k;
    }
    // 28 more odd steps end the odd lap: no step follows in that frame.
    f.run(28);
    s = f.state();
    EXPECT_EQ(s.phase(), "btek");
    EXPECT_EQ(s.count("numeroxhirotcift"), 0);
    EXPECT_EQ(s.count("numeroxhirotgjithsej"), 1);
    for (int k = 0; k < v.lights; ++k) {
        EXPECT_TRUE(same_bits(f.alpha(k), -0.030000649f)) << k;
        EXPECT_EQ(s.levels()[k], 2.0f) << k;
    }
}

TEST_P(LightChain, LastOddLapHandsOverToTheForwardSweepNextFrame) {
    const variant& v = GetParam();
    chain_fixture f(v);
    f.run(v.cycle);
    auto s = f.state();
    EXPECT_EQ(s.phase(), "b");
    EXPECT_EQ(s.count("numeroxhirotgjithsej"), 4);
    f.step();
    s = f.state();
    EXPECT_EQ(s.count("numeroxhirotgjithsej"), 0);
    EXPECT_EQ(s.levels()[0], 1.9299999f);
    EXPECT_EQ(f.alpha(0), 1.9299999f);
    for (int k = 1; k < v.lights; ++k) EXPECT_LE(f.alpha(k), 0.0f) << k;
    // The levels past the last light were never touched.
    for (int k = v.lights; k < v.declared; ++k) EXPECT_EQ(s.levels()[k], 2.0f);
}

TEST(LightChainSweep, SkippedLightsDoNotEndTheWalkAndEachLightFallsByItsOwnStep) {
    // A chain whose step fields are all 0.07 shows the first frames of a sweep exactly.
    chain_fixture f(variants[0]);
    f.step();
    auto s = f.state();
    EXPECT_EQ(s.levels()[0], 1.9299999f);
    EXPECT_EQ(s.levels()[1], 2.0f);
    f.step();
    s = f.state();
    EXPECT_EQ(s.levels()[0], 1.8599999f);
    EXPECT_EQ(s.levels()[1], 1.9299999f);
    EXPECT_EQ(s.levels()[2], 2.0f);
    EXPECT_EQ(f.own_sprite()->path, "light1.png");
    // In step 62 of the forward lap, light 0 is written far below zero, unclamped.
    f.run(60);
    EXPECT_NEAR(f.alpha(0), -2.34f, 1e-5f);
    EXPECT_NEAR(f.alpha(1), -2.27f, 1e-5f);
    EXPECT_NEAR(f.alpha(33), -0.03f, 1e-5f);
}

// Writes levels straight into the chain through its fields, to reach the exact boundaries.
void set_level(engine::component& c, int k, float level) {
    struct writer final : engine::field_visitor {
        int k;
        float level;
        using engine::field_visitor::field;
        void field(std::string_view n, engine::field_access, std::span<float> v) override {
            if (n == "c") v[static_cast<std::size_t>(k)] = level;
        }
    } w;
    w.k = k;
    w.level = level;
    c.type().visit_fields(c, w);
}

TEST(LightChainSweep, ThresholdAndDarknessBoundAreInclusive) {
    // Light 0 lands exactly on the chaining threshold: light 1 is dimmed in the same step.
    const float above = 1.9f + 0.07f;
    ASSERT_EQ(above - 0.07f, 1.9f);
    chain_fixture f(variants[0]);
    set_level(f.chain(), 0, above);
    f.step();
    EXPECT_EQ(f.state().levels()[1], 1.9299999f);

    // The lap-end light reaches exactly 0: the lap ends (the first re-arm).
    chain_fixture g(variants[0]);
    for (int k = 0; k < 33; ++k) set_level(g.chain(), k, 1.0f);
    set_level(g.chain(), 33, 0.07f);
    g.step();
    const auto s = g.state();
    EXPECT_EQ(s.count("numeroxhirot"), 1);
    EXPECT_EQ(g.alpha(33), 0.0f);
    for (int k = 0; k < 34; ++k) EXPECT_EQ(s.levels()[k], 2.0f) << k;
}

TEST(LightChainFlash, AMissingLightStopsTheLookUpPassBeforeAnyLevelOrColourChanges) {
    chain_fixture f(variants[0]);
    f.run(247 + 3);  // four steps into the first even flash lap
    const auto before = f.state();
    const float alpha0 = f.alpha(0);
    f.light(6)->set_active(false);
    for (int i = 0; i < 5; ++i) {
        f.step();
        EXPECT_EQ(f.chain().frame_error(), "no active object named \"drita6\"");
        EXPECT_EQ(f.state().floats, before.floats);
        EXPECT_EQ(f.alpha(0), alpha0);
        EXPECT_EQ(f.own_sprite()->path, "light4.png");
    }
    f.light(6)->set_active(true);
    f.step();
    EXPECT_TRUE(f.chain().frame_error().empty());
    EXPECT_EQ(f.state().levels()[0], before.levels()[0] - 0.07f);
    EXPECT_EQ(f.own_sprite()->path, "light32.png");
}

// Writes flags, counters, levels and steps into a chain, as a healthy chain had them.
void set_state(engine::component& c, const component_state& s) {
    struct writer final : engine::field_visitor {
        const component_state* s;
        void field(std::string_view n, engine::field_access, bool& v) override { v = s->flags.at(std::string(n)); }
        void field(std::string_view n, engine::field_access, std::int32_t& v) override {
            v = s->ints.at(std::string(n));
        }
        void field(std::string_view n, engine::field_access, std::span<float> v) override {
            const auto& from = s->floats.at(std::string(n));
            std::copy(from.begin(), from.end(), v.begin());
        }
        using engine::field_visitor::field;
    } w;
    w.s = &s;
    c.type().visit_fields(c, w);
}

// What fails: the light is missing, switched off, or has no renderer; or the chain's own object
// has no renderer, so the phase's first touch fails once the light was found and read.
enum class fault { missing, inactive, renderless, own_renderer };
enum class phase { forward, backward, even, odd };

// One light that fails its lookup while one phase runs: at the first, a middle or the last
// position of that phase's order (sweep order, or the ascending flash set).
struct fault_case {
    const variant* v;
    phase in;
    int position;  // 0, 1 (middle) or 2 (last)
    fault kind;
};

std::string fault_case_name(const testing::TestParamInfo<fault_case>& info) {
    const fault_case& c = info.param;
    static const char* phases[] = {"forward", "backward", "even", "odd"};
    static const char* positions[] = {"first", "middle", "last"};
    static const char* kinds[] = {"missing", "inactive", "renderless", "own_renderer"};
    return std::string(c.v->type) + "_" + phases[int(c.in)] + "_" + positions[c.position] + "_" + kinds[int(c.kind)];
}

std::vector<fault_case> all_fault_cases() {
    std::vector<fault_case> cases;
    for (const variant* v : {&variants[0], &variants[2]})
        for (phase in : {phase::forward, phase::backward, phase::even, phase::odd})
            for (int position = 0; position < 3; ++position)
                for (fault kind : {fault::missing, fault::inactive, fault::renderless, fault::own_renderer})
                    if (kind != fault::own_renderer || position == 0)  // it fails at the first touch
                        cases.push_back({v, in, position, kind});
    return cases;
}

void PrintTo(const fault_case& c, std::ostream* os) { *os << fault_case_name({c, 0}); }

class LightChainFault : public testing::TestWithParam<fault_case> {};

INSTANTIATE_TEST_SUITE_P(Cases, LightChainFault, testing::ValuesIn(all_fault_cases()), fault_case_name);

// The chain is put into the phase as a healthy show has it at a lap boundary, with one light
// failing; for as long as it fails (longer than a lap), every frame must stop exactly at that
// light: the lights before it in a sweep go on falling, nothing after it moves, a flash changes
// nothing, the own renderer keeps the sprite copied last, the phase and its counters stay, and
// the error is recorded each frame. The frame after the light comes back, the step goes on.
TEST_P(LightChainFault, StopsAtTheLightKeepsThePhaseAndRecoversWhenItComesBack) {
    const fault_case& fc = GetParam();
    const variant& v = *fc.v;
    const int last = v.lights - 1;
    const int lap = v.lights + 28;
    const bool sweep = fc.in == phase::forward || fc.in == phase::backward;

    // The lights of the phase in the order it drives them, and the frame (of a healthy show)
    // after which the phase is taken: forward and backward at the start of a lap, the even flash
    // at the start of its second lap, the odd flash after the first step of its first lap.
    std::vector<int> order;
    int boundary = 0;
    switch (fc.in) {
        case phase::forward:
            for (int k = 0; k <= last; ++k) order.push_back(k);
            boundary = 0;
            break;
        case phase::backward:
            for (int k = last; k >= 0; --k) order.push_back(k);
            boundary = 3 * lap - 1;
            break;
        case phase::even:
            for (int k = 0; k <= last; k += 2) order.push_back(k);
            boundary = 4 * lap + 55;
            break;
        case phase::odd:
            for (int k = 1; k <= last; k += 2) order.push_back(k);
            boundary = 4 * lap + 27;
            break;
    }
    const int at = fc.position == 0   ? 0
                   : fc.position == 1 ? static_cast<int>(order.size()) / 2
                                      : static_cast<int>(order.size()) - 1;
    const int k = order[static_cast<std::size_t>(at)];
    const std::string name = v.prefix + std::to_string(k);

    chain_fixture healthy(v);
    healthy.run(boundary);
    const component_state start = healthy.state();
    static const char* flags[] = {"b", "b1", "btek", "bcift"};
    ASSERT_EQ(start.phase(), flags[int(fc.in)]);

    // A renderless light: an object so named without a renderer, followed by an inactive one
    // with a renderer that takes its place when the content comes back.
    test_support::chain_scene_options o;
    if (fc.kind == fault::missing) o.missing = {k};
    if (fc.kind == fault::inactive) o.inactive = {k};
    if (fc.kind == fault::renderless) o.without_renderer = {k};
    if (fc.kind == fault::own_renderer) o.own_renderer = false;
    chain_fixture f(v, o, [&](engine::scene_desc& d, engine::sprite_store& sprites) {
        if (fc.kind != fault::renderless) return;
        for (std::size_t i = 0; i < d.objects.size(); ++i)
            if (d.objects[i].name == name) {
                engine::object_desc twin = d.objects[i];
                twin.active = false;
                twin.renderer = engine::renderer_desc{sprites.find("light" + std::to_string(k) + ".png"), {}, 0};
                if (!twin.renderer->sprite)
                    twin.renderer->sprite =
                        sprites.add(test_support::fake_sprite("light" + std::to_string(k) + ".png"));
                d.objects.insert(d.objects.begin() + static_cast<std::ptrdiff_t>(i) + 1, twin);
                break;
            }
    });
    set_state(f.chain(), start);
    const std::string error = fc.kind == fault::own_renderer ? "object \"chain\" has no sprite renderer"
                              : fc.kind == fault::renderless ? "object \"" + name + "\" has no sprite renderer"
                                                             : "no active object named \"" + name + "\"";
    // A sweep from a lap start reaches the light at position p in its step p + 1; a flash
    // reaches every light of its set in every step.
    const int reached = sweep ? at + 1 : 1;
    f.run(reached - 1);
    ASSERT_TRUE(f.chain().frame_error().empty());

    const auto tints = [&] {
        std::vector<engine::color> t;
        for (int j = 0; j <= last; ++j) {
            auto* l = f.light(j);
            t.push_back(l && l->sprite_renderer() ? l->sprite_renderer()->tint() : engine::color{});
        }
        return t;
    };
    for (int frame = 0; frame < lap + 10; ++frame) {
        const component_state before = f.state();
        const std::vector<engine::color> tints_before = tints();
        const engine::sprite own_before = f.own_sprite();
        f.step();
        const component_state after = f.state();
        const std::vector<engine::color> tints_after = tints();
        SCOPED_TRACE("failing frame " + std::to_string(frame + 1));

        ASSERT_EQ(f.chain().frame_error(), error);
        ASSERT_EQ(f.scene().errors().size(), 1u);
        ASSERT_TRUE(f.chain().enabled());
        ASSERT_EQ(after.flags, before.flags) << "the phase stays";
        ASSERT_EQ(after.ints, before.ints) << "no lap ends";
        ASSERT_EQ(after.refs.at("sprite"), f.scene().objects()[0].sprite_renderer()) << "set by the prologue";
        for (int j = 0; j < v.declared; ++j) {
            const auto pos = std::find(order.begin(), order.end(), j) - order.begin();
            const bool dimmed = sweep && j < v.lights && pos < at;
            const float want = dimmed ? before.levels()[j] - 0.07f : before.levels()[j];
            ASSERT_EQ(after.levels()[j], want) << "light " << j;
            if (j > last) continue;
            if (dimmed) {
                ASSERT_EQ(tints_after[j], (engine::color{255.0f, 255.0f, 255.0f, want})) << "light " << j;
            } else {
                ASSERT_EQ(tints_after[j], tints_before[j]) << "light " << j;
            }
        }
        // The sprite copied last is that of the light before the failing one, if there is one.
        if (at == 0) {
            ASSERT_EQ(f.own_sprite(), own_before);
        } else {
            ASSERT_EQ(f.own_sprite()->path, "light" + std::to_string(order[static_cast<std::size_t>(at) - 1]) + ".png");
        }
    }

    // Nothing brings an object or a renderer into a running scene.
    if (fc.kind == fault::missing || fc.kind == fault::own_renderer) return;
    // The content comes back: switched on again, or the object with a renderer takes the place of
    // the one without.
    engine::scene_object* back = nullptr;
    for (auto& obj : f.scene().objects())
        if (obj.name() == name) {
            if (fc.kind == fault::inactive) {
                obj.set_active(true);
                back = &obj;
                break;
            }
            if (!obj.sprite_renderer()) {
                obj.set_active(false);
            } else {
                obj.set_active(true);
                back = &obj;
            }
        }
    ASSERT_NE(back, nullptr);
    const component_state before = f.state();
    f.step();
    const component_state after = f.state();
    EXPECT_TRUE(f.chain().frame_error().empty());
    EXPECT_TRUE(f.scene().errors().empty());
    EXPECT_EQ(after.flags, before.flags);
    if (sweep) {
        // The light is dimmed for the first time; its successor waits for it to reach 1.9.
        EXPECT_EQ(after.levels()[k], 2.0f - 0.07f);
        EXPECT_EQ(back->sprite_renderer()->tint(), (engine::color{255.0f, 255.0f, 255.0f, 2.0f - 0.07f}));
        EXPECT_EQ(f.own_sprite()->path, "light" + std::to_string(k) + ".png");
    } else {
        for (int j : order) EXPECT_EQ(after.levels()[j], before.levels()[j] - 0.07f) << "light " << j;
        EXPECT_EQ(back->sprite_renderer()->tint().a, after.levels()[k]);
        EXPECT_EQ(f.own_sprite()->path, "light" + std::to_string(order.back()) + ".png");
    }
}

TEST(LightChainFlash, ReadsOnlyTheFirstStepAndTouchesOnlyItsSet) {
    chain_fixture f(variants[2]);
    f.run(275);  // the even flash's first step ran in this frame
    const auto s = f.state();
    for (int k = 0; k <= 40; ++k) EXPECT_EQ(s.levels()[k], k % 2 == 0 ? 1.9299999f : 2.0f) << k;
    EXPECT_EQ(f.own_sprite()->path, "light40.png");
    f.run(29);  // the even lap ended at 303 and the odd flash ran one step
    EXPECT_EQ(f.own_sprite()->path, "light39.png");
}

TEST(LightChainStored, StoredValuesApplyAtLoadAndSpriteIsReplacedByTheFirstPrologue) {
    engine::sprite_store sprites;
    test_support::chain_scene_options o = test_support::chain_of("dritat_tek_cift33");
    engine::scene_desc plain = test_support::chain_scene(o, sprites);
    engine::scene_desc stored = plain;
    stored.objects[0].components[0].stored = {{"faded", false}, {"sprite", std::optional<std::size_t>{3}}};
    test_support::recording_host host;
    engine::scene a(plain, 0, host), b(stored, 0, host);
    engine::component& ca = *a.objects()[0].components()[0];
    engine::component& cb = *b.objects()[0].components()[0];

    EXPECT_FALSE(read_state(cb).flag("faded"));
    EXPECT_EQ(read_state(cb).refs.at("sprite"), b.objects()[3].sprite_renderer());
    for (int i = 0; i < 600; ++i) {
        a.update_components();
        b.update_components();
    }
    EXPECT_FALSE(read_state(cb).flag("faded"));
    EXPECT_EQ(read_state(cb).refs.at("sprite"), b.objects()[0].sprite_renderer());
    EXPECT_EQ(read_state(ca).floats, read_state(cb).floats);
    EXPECT_EQ(read_state(ca).ints, read_state(cb).ints);
}

TEST(LightChainSprites, ALightWithoutASpriteLeavesTheOwnRendererWithout) {
    engine::sprite_store sprites;
    test_support::chain_scene_options o = test_support::chain_of("dritat_tek_cift33");
    engine::scene_desc d = test_support::chain_scene(o, sprites);
    d.objects[1].renderer->sprite = nullptr;  // light 0 shows no sprite
    test_support::recording_host host;
    engine::scene s(d, 0, host);
    s.update_components();
    EXPECT_TRUE(s.objects()[0].components()[0]->frame_error().empty());
    EXPECT_EQ(s.objects()[0].sprite_renderer()->sprite(), nullptr);
}

}  // namespace
