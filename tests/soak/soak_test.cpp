// Long runs: ten million frames of each light chain variant, headless, checking that the state
// repeats with the cycle length from the second cycle on and that no frame allocates; and a
// storm of scene switches that leaves exactly one live scene and nothing behind.
// A separate program, so that its replaced global operator new counts every heap allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/world.hpp"
#include "light_chain/light_chain.hpp"
#include "scene_switch/scene_switch.hpp"
#include "support/chain_variants.hpp"
#include "support/scenes.hpp"
#include "support/types.hpp"

namespace {
std::atomic<long long> allocations{0};
}  // namespace

// operator new below hands out malloc'd memory, so free is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const engine::registry& types() { return test_support::program_types(); }

long long soak_frames() {
    const char* env = std::getenv("LIGHTSHOW_SOAK_FRAMES");  // shorter under the sanitizers
    return env ? std::atoll(env) : 10'000'000;
}

// Everything the trace shows of a chain and its lights, in one flat list of numbers.
struct fingerprint final : engine::field_visitor {
    std::vector<float> values;
    using engine::field_visitor::field;
    void field(std::string_view, engine::field_access, bool& v) override { values.push_back(v); }
    void field(std::string_view, engine::field_access, std::int32_t& v) override {
        values.push_back(static_cast<float>(v));
    }
    void field(std::string_view, engine::field_access, std::span<float> v) override {
        values.insert(values.end(), v.begin(), v.end());
    }
};

void take(engine::scene& s, fingerprint& fp) {
    fp.values.clear();
    for (auto& o : s.objects()) {
        for (const auto& c : o.components()) {
            fp.values.push_back(c->enabled());
            c->type().visit_fields(*c, fp);
        }
        if (const auto* r = o.sprite_renderer()) fp.values.push_back(r->tint().a);
    }
}

using variant = test_support::chain_variant;

class Soak : public testing::TestWithParam<variant> {};

INSTANTIATE_TEST_SUITE_P(Variants, Soak, testing::ValuesIn(test_support::chain_variants),
                         [](const auto& info) { return std::string(info.param.type); });

TEST_P(Soak, TenMillionFramesRepeatTheCycleWithoutAllocating) {
    const variant& v = GetParam();
    engine::sprite_store sprites;
    test_support::chain_scene_options o;
    o.type = types().find(v.type);
    o.prefix = v.prefix;
    o.lights = v.lights;
    const engine::scene_desc desc = test_support::chain_scene(o, sprites);
    test_support::recording_host host;
    engine::scene s(desc, 0, host);

    // The second cycle, frame by frame, is the reference every later cycle must equal.
    for (int f = 0; f < v.cycle; ++f) s.update_components();
    std::vector<std::vector<float>> reference(static_cast<std::size_t>(v.cycle));
    fingerprint fp;
    for (auto& r : reference) {
        s.update_components();
        take(s, fp);
        r = fp.values;
    }
    fp.values.reserve(reference[0].size());

    const long long frames = soak_frames();
    const long long before = allocations.load();
    long long mismatches = 0;
    for (long long f = 2LL * v.cycle; f < frames; ++f) {
        s.update_components();
        // Comparing every frame would dominate the run; every 97th frame walks all phases.
        if (f % 97 == 0) {
            take(s, fp);
            if (fp.values != reference[static_cast<std::size_t>(f % v.cycle)]) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(allocations.load() - before, 0) << "heap allocations in steady frames";
}

// A scene made of one switch button and one chain, twice; clicks load the other scene.
engine::build storm_build() {
    engine::build b;
    for (int i = 0; i < 2; ++i) {
        test_support::chain_scene_options o = test_support::chain_of("dritat_tek_cift33");
        engine::scene_desc d = test_support::chain_scene(o, *b.sprites);
        for (const char* type : {"scene1", "scene2"}) {
            engine::object_desc holder;
            holder.name = std::string(type) + "_holder";
            holder.components.push_back({types().find(type), {}});
            d.objects.push_back(holder);
            engine::object_desc button;
            button.name = type;
            button.button = engine::button_desc{
                type, {10, 10}, d.objects.size() - 1, 0, types().find(type)->find_action("loadlevel"), {}};
            d.objects.push_back(button);
        }
        b.scenes.push_back(std::move(d));
    }
    return b;
}

TEST(SwitchStorm, ManyClicksInOneFrameAndAClickEveryFrameLeaveOneFreshScene) {
    const engine::build b = storm_build();
    engine::world w(b);
    w.start(0);
    for (int i = 0; i < 1000; ++i) w.queue_click(i % 2 ? "scene1" : "scene2");  // the last loads 0
    w.step();
    w.step();
    EXPECT_EQ(w.scene_index(), 0);
    for (int f = 0; f < 5000; ++f) {
        w.queue_click(f % 3 ? "scene2" : "scene1");
        w.step();
    }
    w.step();
    EXPECT_EQ(w.scene_index(), 1);  // the last click, at f = 4999, asked for scene 1
    // The scene is new: its chain took exactly one step.
    EXPECT_EQ(w.current().objects()[1].sprite_renderer()->tint().a, 1.9299999f);
    EXPECT_EQ(w.current().objects().size(), b.scenes[1].objects.size());
}

}  // namespace
