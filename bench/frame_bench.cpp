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
#include "engine/world.hpp"

namespace bench {
namespace {

constexpr int frame_scene_objects = 110;  // about the size of a shipped scene

struct chain_variant {
    const char* type;
    const char* prefix;
    int lights;
    int cycle;  // frames in one whole cycle of the phases
};
constexpr chain_variant variants[] = {
    {"dritat_tek_cift33", "drita", 34, 474},
    {"dritatpasq", "4drita", 34, 474},
    {"dritat_tek_cift40", "-drita", 41, 502},
};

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

// The same machine with the light renderers and the own renderer looked up once and held by
// pointer: the same flags, counters, levels, sprite copies and tint writes in the same order,
// without composing a name or searching. Written only here, as the lower bound of a frame.
template <int Lights, int Declared>
class cached_chain {
public:
    cached_chain(engine::scene& s, const char* prefix) {
        own_ = s.objects().front().sprite_renderer();
        for (int k = 0; k < Lights; ++k)
            light_[k] = s.find(std::string(prefix) + std::to_string(k))->sprite_renderer();
        c_.fill(2.0f);
        delta_.fill(0.07f);
    }

    void frame_update() {
        if (b_) {
            prologue(true);
            if (forward_step()) end_forward_lap();
        }
        if (b1_) {
            prologue(false);
            if (backward_step()) end_backward_lap();
        }
        if (btek_) {
            prologue(false);
            if (flash_step(0)) end_even_lap();
        }
        if (bcift_) {
            prologue(false);
            if (flash_step(1)) end_odd_lap();
        }
    }

private:
    static constexpr int last = Lights - 1;

    void prologue(bool forward) {
        enabled_ = true;
        sprite_ = own_;
        if (forward) total_ = 0;
    }
    void dim(int k) {
        engine::sprite_renderer* l = light_[k];
        own_->set_sprite(l->sprite());
        c_[k] = c_[k] - delta_[k];
        l->set_tint({255.0f, 255.0f, 255.0f, c_[k]});
    }
    bool forward_step() {
        dim(0);
        for (int k = 1; k <= last; ++k)
            if (c_[k - 1] <= 1.9f) dim(k);
        return c_[last] <= 0.0f;
    }
    bool backward_step() {
        dim(last);
        for (int k = last - 1; k >= 0; --k)
            if (c_[k + 1] <= 1.9f) dim(k);
        return c_[0] <= 0.0f;
    }
    bool flash_step(int first) {
        for (int k = first; k <= last; k += 2) own_->set_sprite(light_[k]->sprite());
        const float step = delta_[0];
        for (int k = first; k <= last; k += 2) c_[k] = c_[k] - step;
        int lap_end = first;
        for (int k = first; k <= last; k += 2) {
            light_[k]->set_tint({255.0f, 255.0f, 255.0f, c_[k]});
            lap_end = k;
        }
        return c_[lap_end] <= 0.0f;
    }
    void set_full(int first, int stride) {
        for (int k = first; k <= last; k += stride) c_[k] = 2.0f;
    }
    void end_forward_lap() {
        if (++forward_laps_ == 2) {
            enabled_ = false;
            b_ = false;
            b1_ = true;
            set_full(0, 1);
            backward_laps_ = 0;
        }
        if (forward_laps_ <= 1) set_full(0, 1);
    }
    void end_backward_lap() {
        if (++backward_laps_ == 2) {
            enabled_ = true;
            btek_ = true;
            b_ = b1_ = false;
            set_full(0, 1);
            forward_laps_ = 0;
        }
        if (backward_laps_ <= 1) set_full(0, 1);
    }
    void end_even_lap() {
        if (++even_laps_ == 1) {
            enabled_ = true;
            b_ = b1_ = btek_ = false;
            bcift_ = true;
            set_full(0, 2);
            even_laps_ = 0;
        }
        if (even_laps_ <= 0) set_full(0, 2);
    }
    void end_odd_lap() {
        ++odd_laps_;
        ++total_;
        const bool to_forward = total_ == 4;
        const bool to_even = !to_forward && odd_laps_ == 1;
        if (to_forward || to_even) {
            enabled_ = true;
            b1_ = false;
            b_ = to_forward;
            btek_ = to_even;
            bcift_ = false;
            set_full(1, 2);
            odd_laps_ = 0;
        }
        if (odd_laps_ <= 0) set_full(1, 2);
    }

    bool enabled_ = true;
    bool b_ = true, b1_ = false, btek_ = false, bcift_ = false;
    engine::sprite_renderer* sprite_ = nullptr;
    std::int32_t forward_laps_ = 0, backward_laps_ = 0, even_laps_ = 0, odd_laps_ = 0, total_ = 0;
    std::array<float, Declared> c_;
    std::array<float, Declared> delta_;
    engine::sprite_renderer* own_;
    std::array<engine::sprite_renderer*, Lights> light_;
};

template <int Lights, int Declared>
void frame_cached_of_type(benchmark::State& state, chain_variant v) {
    engine::sprite_store sprites;
    const engine::scene_desc desc = chain_scene(v.type, v.prefix, v.lights, frame_scene_objects, sprites);
    null_host host;
    engine::scene s(desc, 0, host);
    auto chain = std::make_unique<cached_chain<Lights, Declared>>(s, v.prefix);
    for (int f = 0; f < v.cycle; ++f) chain->frame_update();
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
    w.start(index);
    for (int f = 0; f < 1000; ++f) w.step();
    frame_counters counters;
    for (auto _ : state) {
        w.step();
        benchmark::ClobberMemory();
    }
    counters.finish(state, 1);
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
        benchmark::RegisterBenchmark(("frame/shipped_scene_" + std::to_string(i)).c_str(),
                                     frame_of_shipped_scene, i);
    benchmark::RegisterBenchmark("frame/missing_light", frame_missing_light);
    benchmark::RegisterBenchmark("find", find_in_scene)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
    return true;
}();

}  // namespace
}  // namespace bench
