// The light chain's machine with every light held by pointer: the same flags, counters, levels,
// sprite copies and tint writes in the same order as the real chain, without composing a name or
// searching. The lower bound of a chain frame, for the benchmarks and the instruction count; the
// show itself may not hold lights so.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/registry.hpp"
#include "engine/scene.hpp"

namespace bench {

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
// without composing a name or searching.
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
inline chain_state real_state(engine::scene& s) {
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
inline chain_state cached_state(const cached_chain<Lights, Declared>& k, const engine::scene& s) {
    chain_state st;
    for (bool f : {k.enabled_, k.b_, k.b1_, k.btek_, k.bcift_}) st.values.push_back(f);
    for (std::int32_t n : {k.forward_laps_, k.backward_laps_, k.even_laps_, k.odd_laps_, k.total_})
        st.values.push_back(n);
    st.values.insert(st.values.end(), k.c_.begin(), k.c_.end());
    st.add_scene(s);
    return st;
}

}  // namespace bench
