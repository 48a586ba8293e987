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

// What a chain's frames leave behind, as one list: its switch, phase flags, lap counters and
// levels, then every renderer's sprite and tint in scene order.
struct chain_state {
    std::vector<double> values;
    void add_scene(const engine::scene& s) {
        for (const engine::scene_object& o : s.objects())
            if (const engine::sprite_renderer* r = o.sprite_renderer()) {
                values.push_back(static_cast<double>(reinterpret_cast<std::uintptr_t>(r->sprite())));
                for (float c : {r->tint().r, r->tint().g, r->tint().b, r->tint().a}) values.push_back(c);
            }
    }
};

// The same machine with the light renderers and the own renderer looked up once and held by
// pointer: the same flags, counters, levels, sprite copies and tint writes in the same order,
// without composing a name or searching. Written only here, as the lower bound of a frame.
template <int Lights, int Declared>
class cached_chain {
public:
    cached_chain(engine::scene& s, const char* prefix) {
        own_ = s.objects().front().sprite_renderer();
        for (int k = 0; k < Lights; ++k) light_[k] = s.find(std::string(prefix) + std::to_string(k))->sprite_renderer();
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

    template <int L, int D>
    friend chain_state cached_state(const cached_chain<L, D>& k, const engine::scene& s);

    bool enabled_ = true;
    bool b_ = true, b1_ = false, btek_ = false, bcift_ = false;
    engine::sprite_renderer* sprite_ = nullptr;
    std::int32_t forward_laps_ = 0, backward_laps_ = 0, even_laps_ = 0, odd_laps_ = 0, total_ = 0;
    std::array<float, Declared> c_;
    std::array<float, Declared> delta_;
    engine::sprite_renderer* own_;
    std::array<engine::sprite_renderer*, Lights> light_;
};

// The real chain's state through what it traces (its public faded and sprite are left out: the
// by-pointer copy keeps neither).
chain_state real_state(engine::scene& s) {
    struct reader final : engine::field_visitor {
        std::vector<double>* out;
        void field(std::string_view key, engine::field_access, bool& v) override {
            if (key != "faded") out->push_back(v);
        }
        void field(std::string_view, engine::field_access, std::int32_t& v) override { out->push_back(v); }
        void field(std::string_view, engine::field_access, std::span<float> v) override {
            out->insert(out->end(), v.begin(), v.end());
        }
    };
    chain_state st;
    engine::component& c = *s.objects().front().components().front();
    st.values.push_back(c.enabled());
    reader r;
    r.out = &st.values;
    c.type().visit_traced(c, r);
    st.add_scene(s);
    return st;
}

template <int Lights, int Declared>
chain_state cached_state(const cached_chain<Lights, Declared>& k, const engine::scene& s) {
    chain_state st;
    for (bool f : {k.enabled_, k.b_, k.b1_, k.btek_, k.bcift_}) st.values.push_back(f);
    for (std::int32_t n : {k.forward_laps_, k.backward_laps_, k.even_laps_, k.odd_laps_, k.total_})
        st.values.push_back(n);
    st.values.insert(st.values.end(), k.c_.begin(), k.c_.end());
    st.add_scene(s);
    return st;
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
        benchmark::RegisterBenchmark(("frame/shipped_scene_" + std::to_string(i)).c_str(), frame_of_shipped_scene, i);
    benchmark::RegisterBenchmark("frame/missing_light", frame_missing_light);
    benchmark::RegisterBenchmark("find", find_in_scene)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
    return true;
}();

}  // namespace
}  // namespace bench
