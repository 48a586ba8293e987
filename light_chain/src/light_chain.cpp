// The light chain machine: per-frame dispatch, phase-step prologue, light lookup, sweeps, flashes
// and lap ends. Every read and write happens in the order the show defines, on 32-bit floats;
// nothing about a light is kept from one touch to the next.
#include "light_chain/light_chain.hpp"
#include "light_chain/light_string.hpp"

#include <array>
#include <string>

#include "engine/scene.hpp"

namespace light_chain {
namespace {

constexpr float full_level = 2.0f;
constexpr float chaining_threshold = 1.9f;  // a light fades once its predecessor is at or below
constexpr float darkness_bound = 0.0f;      // a lap ends once its lap-end light is at or below

}  // namespace

template <class Shape>
void chain<Shape>::frame_update() {
    if (b) {
        auto own = begin_phase_step(true);
        if (forward_sweep_step(own)) end_forward_lap();
    }
    if (b1) {
        auto own = begin_phase_step(false);
        if (backward_sweep_step(own)) end_backward_lap();
    }
    if (btek) {
        auto own = begin_phase_step(false);
        if (flash_step(0, own)) end_even_flash_lap();
    }
    if (bcift) {
        auto own = begin_phase_step(false);
        if (flash_step(1, own)) end_odd_flash_lap();
    }
}

template <class Shape>
inline engine::renderer_ref chain<Shape>::begin_phase_step(bool forward_sweep) {
    set_enabled(true);
    sprite = own_sprite_renderer().get();
    if (forward_sweep) numeroxhirotgjithsej = 0;
    return own_sprite_renderer();
}

template <class Shape>
inline engine::sprite_renderer& chain<Shape>::find_light(std::int32_t k) const {
    engine::name_buffer name;
    return find(light_names().compose(k, name)).sprite_renderer().value();
}

template <class Shape>
inline void chain<Shape>::copy_light_sprite(const engine::renderer_ref& own,
                                            const engine::sprite_renderer& light) const {
    const engine::sprite s = light.sprite();
    own.set_sprite(s);  // a missing own renderer fails here, after the light was found and read
}

template <class Shape>
inline void chain<Shape>::write_light_colour(engine::sprite_renderer& light, std::int32_t k, float level) const {
    if constexpr (fixed) {
        (void)k;
        light.set_tint({255.0f, 255.0f, 255.0f, level});
    } else {
        const light_rgb& rgb = rt.colours[static_cast<std::size_t>(k)];
        light.set_tint({rgb.r, rgb.g, rgb.b, level});
    }
}

template <class Shape>
inline void chain<Shape>::dim_light(std::int32_t k, const engine::renderer_ref& own) {
    engine::sprite_renderer& light = find_light(k);
    copy_light_sprite(own, light);
    c[k] = c[k] - delta[k];
    write_light_colour(light, k, c[k]);
}

template <class Shape>
bool chain<Shape>::forward_sweep_step(const engine::renderer_ref& own) {
    const std::int32_t last = last_light();
    dim_light(0, own);
    for (std::int32_t k = 1; k <= last; ++k)
        if (c[k - 1] <= chaining_threshold) dim_light(k, own);
    return c[last] <= darkness_bound;
}

template <class Shape>
bool chain<Shape>::backward_sweep_step(const engine::renderer_ref& own) {
    const std::int32_t last = last_light();
    dim_light(last, own);
    for (std::int32_t k = last - 1; k >= 0; --k)
        if (c[k + 1] <= chaining_threshold) dim_light(k, own);
    return c[0] <= darkness_bound;
}

// One flash step over the lights first, first + 2, ..: all lookups, then all level changes, then
// all colour writes. The own renderer is fetched anew before every lookup but the first.
template <class Shape>
bool chain<Shape>::flash_step(std::int32_t first, const engine::renderer_ref& own) {
    const std::int32_t last = last_light();
    // Filled below before it is read; left uninitialised so that no frame clears it first.
    [[maybe_unused]] std::conditional_t<fixed, std::array<engine::sprite_renderer*, (Shape::lights + 1) / 2>, int>
        local;
    engine::sprite_renderer** found;
    if constexpr (fixed)
        found = local.data();
    else
        found = rt.found.data();  // sized when the scene loaded
    std::size_t n = 0;
    for (std::int32_t k = first; k <= last; k += 2) {
        const engine::renderer_ref own_now = n == 0 ? own : own_sprite_renderer();
        engine::sprite_renderer& light = find_light(k);
        copy_light_sprite(own_now, light);
        found[n++] = &light;
    }
    const float step = delta[0];
    for (std::int32_t k = first; k <= last; k += 2) c[k] = c[k] - step;
    std::size_t j = 0;
    std::int32_t lap_end_light = first;
    for (std::int32_t k = first; k <= last; k += 2) {
        write_light_colour(*found[j++], k, c[k]);
        lap_end_light = k;
    }
    return c[lap_end_light] <= darkness_bound;
}

template <class Shape>
void chain<Shape>::set_full(std::int32_t first, std::int32_t stride) {
    const std::int32_t last = last_light();
    for (std::int32_t k = first; k <= last; k += stride) c[k] = full_level;
}

template <class Shape>
void chain<Shape>::end_forward_lap() {
    numeroxhirot = numeroxhirot + 1;
    if (numeroxhirot == 2) {
        set_enabled(false);  // the backward sweep's prologue, later in this call, switches it on
        b = false;
        b1 = true;
        set_full(0, 1);
        numeroxhirotlart = 0;
    }
    if (numeroxhirot <= 1) set_full(0, 1);
}

template <class Shape>
void chain<Shape>::end_backward_lap() {
    numeroxhirotlart = numeroxhirotlart + 1;
    if (numeroxhirotlart == 2) {
        set_enabled(true);
        btek = true;
        b = false;
        b1 = false;
        set_full(0, 1);
        numeroxhirot = 0;
    }
    if (numeroxhirotlart <= 1) set_full(0, 1);
}

template <class Shape>
void chain<Shape>::end_even_flash_lap() {
    numeroxhirottek = numeroxhirottek + 1;
    if (numeroxhirottek == 1) {
        set_enabled(true);
        b = false;
        b1 = false;
        btek = false;
        bcift = true;
        set_full(0, 2);
        numeroxhirottek = 0;
    }
    if (numeroxhirottek <= 0) set_full(0, 2);
}

template <class Shape>
void chain<Shape>::end_odd_flash_lap() {
    numeroxhirotcift = numeroxhirotcift + 1;
    numeroxhirotgjithsej = numeroxhirotgjithsej + 1;
    const bool to_forward = numeroxhirotgjithsej == 4;
    const bool to_even = !to_forward && numeroxhirotcift == 1;
    if (to_forward || to_even) {
        set_enabled(true);
        b1 = false;
        b = to_forward;
        btek = to_even;
        bcift = false;
        set_full(1, 2);
        numeroxhirotcift = 0;
    }
    if (numeroxhirotcift <= 0) set_full(1, 2);
}

template <class Shape>
void chain<Shape>::visit_fields(engine::field_visitor& v) {
    using engine::field_access;
    constexpr auto pub = field_access::public_field;
    constexpr auto priv = field_access::private_field;
    v.field("faded", pub, faded);
    v.field("b", priv, b);
    v.field("b1", priv, b1);
    v.field("btek", priv, btek);
    v.field("bcift", priv, bcift);
    v.field("sprite", pub, sprite);
    v.field("numeroxhirot", priv, numeroxhirot);
    v.field("numeroxhirotlart", priv, numeroxhirotlart);
    v.field("numeroxhirottek", priv, numeroxhirottek);
    v.field("numeroxhirotcift", priv, numeroxhirotcift);
    v.field("numeroxhirotgjithsej", priv, numeroxhirotgjithsej);
    v.field("c", priv, std::span<float>(c));
    v.field("delta", priv, std::span<float>(delta));
    v.field("fade0", priv, fade0);
    v.field("fade1", priv, fade1);
    v.field("i", priv, i);
}

// The trace's keys and order: the phase flags, the lap counters, the levels, then the public fields.
template <class Shape>
void chain<Shape>::visit_traced(engine::field_visitor& v) {
    using engine::field_access;
    constexpr auto pub = field_access::public_field;
    constexpr auto priv = field_access::private_field;
    v.field("b", priv, b);
    v.field("b1", priv, b1);
    v.field("btek", priv, btek);
    v.field("bcift", priv, bcift);
    v.field("numeroxhirot", priv, numeroxhirot);
    v.field("numeroxhirotlart", priv, numeroxhirotlart);
    v.field("numeroxhirottek", priv, numeroxhirottek);
    v.field("numeroxhirotcift", priv, numeroxhirotcift);
    v.field("numeroxhirotgjithsej", priv, numeroxhirotgjithsej);
    v.field("levels", priv, std::span<float>(c));
    v.field("faded", pub, faded);
    v.field("sprite", pub, sprite);
}

// The first phase whose flag is set, in the order the per-frame call tests them.
template <class Shape>
int chain<Shape>::cycle_phase() const noexcept {
    return b ? 1 : b1 ? 2 : btek ? 3 : bcift ? 4 : 0;
}

template <class Shape>
void chain<Shape>::describe_needs(engine::scene_needs& needs) const {
    needs.own_sprite_renderer = true;
    for (std::int32_t k = 0; k <= last_light(); ++k) {
        engine::name_buffer name;
        needs.objects_with_renderer.emplace_back(light_names().compose(k, name).text);
    }
}

template class chain<drita_shape>;
template class chain<four_drita_shape>;
template class chain<minus_drita_shape>;
template class chain<runtime_shape>;

void register_components(engine::registry& r) {
    r.add<dritat_tek_cift33>("dritat_tek_cift33");
    r.add<dritatpasq>("dritatpasq");
    r.add<dritat_tek_cift40>("dritat_tek_cift40");
    r.add<light_string>("light_string");
}

}  // namespace light_chain
