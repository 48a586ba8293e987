// The frame path: one light chain's per-frame call as the product runs it, the same arithmetic
// with every light held by pointer (the lower bound, which the show itself may not use), whole
// engine frames of the shipped scenes, a frame that raises the null-reference error, and the
// search by name in scenes of growing size.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "cached_chain.hpp"
#include "engine/registry.hpp"
#include "engine/world.hpp"
#include "support/chain_variants.hpp"

namespace bench {
namespace {

constexpr int frame_scene_objects = 110;  // about the size of a shipped scene

using test_support::chain_variant;
constexpr const auto& variants = test_support::chain_variants;

// frame/<type>: the engine's per-frame call of the one chain in a scene of about 110 objects,
// each iteration one whole cycle, so the figure is the average frame of the show.
void frame_of_type(benchmark::State& state, chain_variant v) {
    engine::sprite_store sprites;
    const engine::scene_desc desc = chain_scene(v.type, v.prefix, v.lights, frame_scene_objects, sprites);
    null_host host;
    engine::scene s(desc, 0, host);
    for (int f = 0; f < v.cycle; ++f) s.update_components();  // into the periodic state
    frame_counters counters;
    for (auto _ : state) {
        for (int f = 0; f < v.cycle; ++f) s.update_components();
        benchmark::ClobberMemory();
    }
    counters.finish(state, v.cycle);
}

template <int Lights, int Declared>
void frame_cached_of_type(benchmark::State& state, chain_variant v) {
    engine::sprite_store sprites;
    const engine::scene_desc desc = chain_scene(v.type, v.prefix, v.lights, frame_scene_objects, sprites);
    null_host host;
    engine::scene s(desc, 0, host);
    auto chain = std::make_unique<cached_chain<Lights, Declared>>(s, v.prefix);
    for (int f = 0; f < v.cycle; ++f) chain->frame_update();
    // The lower bound counts only while it is the same machine: after a whole cycle and a half
    // its state must be the real chain's, bit for bit.
    {
        engine::scene real(desc, 0, host);
        engine::scene mirror(desc, 0, host);
        cached_chain<Lights, Declared> check(mirror, v.prefix);
        for (int f = 0; f < v.cycle + v.cycle / 2; ++f) {
            real.update_components();
            check.frame_update();
        }
        if (real_state(real).values != cached_state(check, mirror).values) {
            state.SkipWithError("the by-pointer chain no longer does what the chain does");
            return;
        }
    }
    frame_counters counters;
    for (auto _ : state) {
        for (int f = 0; f < v.cycle; ++f) chain->frame_update();
        benchmark::ClobberMemory();
    }
    counters.finish(state, v.cycle);
}

// frame/shipped_scene_<n>: one whole engine frame (loads, input, every component) of a shipped scene.
void frame_of_shipped_scene(benchmark::State& state, int index) {
    engine::world w(shipped_build());
    w.set_rotation(false);  // the scene's own frames, not the loads of the next scenes
    w.start(index);
    for (int f = 0; f < 1000; ++f) w.step();
    frame_counters counters;
    for (auto _ : state) {
        w.step();
        benchmark::ClobberMemory();
    }
    counters.finish(state, 1);
}

// frame/light_string_<count>: the per-frame call of a light string of that many lights over one
// whole cycle of it (its average frame), with ns_per_light: the cost of one light's touch, to set
// against a chain's (frame/<type>'s ns_per_frame over its touches a frame, counted the same way).
void frame_of_string(benchmark::State& state) {
    const auto count = static_cast<std::int32_t>(state.range(0));
    engine::sprite_store sprites;
    engine::scene_desc desc = chain_scene("light_string", "l", count, count + 1, sprites);
    desc.objects[0].components[0].stored = {{"prefix", std::string("l")}, {"count", count}};
    null_host host;
    engine::scene s(desc, 0, host);
    // One cycle: the frames until the forward sweep starts again, and the lights touched in them
    // (each light of a lap's phase set, every frame of the lap, once its predecessor has gone on).
    std::int64_t cycle = 0, touches = 0;
    {
        engine::scene probe(desc, 0, host);
        std::vector<float> before(static_cast<std::size_t>(count)), after(before.size());
        const auto levels = [&](std::vector<float>& out) {
            for (std::size_t k = 0; k < out.size(); ++k) out[k] = probe.objects()[k + 1].sprite_renderer()->tint().a;
        };
        int phase = 1;
        do {
            levels(before);
            probe.update_components();
            levels(after);
            for (std::size_t k = 0; k < before.size(); ++k) touches += before[k] != after[k];
            ++cycle;
            const int now = probe.objects()[0].components()[0]->type().cycle_phase(*probe.objects()[0].components()[0]);
            if (now == 1 && phase != 1) break;
            phase = now;
        } while (cycle < 10'000'000);
    }
    for (std::int64_t f = 0; f < cycle; ++f) s.update_components();  // into the periodic state
    frame_counters counters;
    for (auto _ : state) {
        for (std::int64_t f = 0; f < cycle; ++f) s.update_components();
        benchmark::ClobberMemory();
    }
    counters.finish(state, cycle);
    state.counters["ns_per_light"] =
        state.counters["ns_per_frame"] * static_cast<double>(cycle) / static_cast<double>(touches);
    state.counters["lights_per_frame"] = static_cast<double>(touches) / static_cast<double>(cycle);
}

// frame/missing_light: light 5 of the chain is absent, so every frame's call dims lights 0 to 4
// and then raises the null-reference error, which the engine takes and records.
void frame_missing_light(benchmark::State& state) {
    engine::sprite_store sprites;
    const engine::scene_desc desc =
        chain_scene("dritat_tek_cift33", "drita", 34, frame_scene_objects, sprites, /*missing=*/5);
    null_host host;
    engine::scene s(desc, 0, host);
    for (int f = 0; f < 100; ++f) s.update_components();  // until the sweep reaches light 5
    frame_counters counters;
    for (auto _ : state) {
        s.update_components();
        benchmark::ClobberMemory();
    }
    counters.finish(state, 1);
    if (s.errors().empty()) state.SkipWithError("the frame raised no error");
}

// find/<objects>: the search by name in a scene of that many objects; each iteration looks up
// one of 34 names spread evenly over the scene, in turn.
void find_in_scene(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    engine::sprite_store sprites;
    engine::scene_desc desc;
    for (int k = 0; k < n; ++k) {
        engine::object_desc o;
        o.name = "light" + std::to_string(k);
        o.renderer = engine::renderer_desc{};
        desc.objects.push_back(std::move(o));
    }
    null_host host;
    engine::scene s(desc, 0, host);
    constexpr int probes = 34;
    std::vector<std::string> names;
    for (int j = 0; j < probes; ++j) names.push_back("light" + std::to_string(j * n / probes));
    std::size_t j = 0;
    frame_counters counters;
    for (auto _ : state) {
        engine::scene_object* o = s.find(names[j]);
        benchmark::DoNotOptimize(o);
        j = j + 1 == probes ? 0 : j + 1;
    }
    counters.finish(state, 1);
}

[[maybe_unused]] const bool registered = [] {
    for (const chain_variant& v : variants)
        benchmark::RegisterBenchmark((std::string("frame/") + v.type).c_str(), frame_of_type, v);
    benchmark::RegisterBenchmark("frame_cached/dritat_tek_cift33", frame_cached_of_type<34, 34>, variants[0]);
    benchmark::RegisterBenchmark("frame_cached/dritatpasq", frame_cached_of_type<34, 34>, variants[1]);
    benchmark::RegisterBenchmark("frame_cached/dritat_tek_cift40", frame_cached_of_type<41, 67>, variants[2]);
    for (int i = 0; i < static_cast<int>(shipped_build().scenes.size()); ++i)
        benchmark::RegisterBenchmark(("frame/shipped_scene_" + std::to_string(i)).c_str(), frame_of_shipped_scene, i);
    benchmark::RegisterBenchmark("frame/missing_light", frame_missing_light);
    benchmark::RegisterBenchmark("frame/light_string", frame_of_string)->Arg(34)->Arg(10000)->Iterations(2);
    benchmark::RegisterBenchmark("find", find_in_scene)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
    return true;
}();

}  // namespace
}  // namespace bench
