// The light chain components: each animates a chain of named lights through the forward sweep,
// the backward sweep, the even flash and the odd flash, in an endless cycle. One implementation
// serves the three variants, which differ only in their name prefix and their number of lights,
// and the light string (light_string.hpp), whose prefix, count, step and colours a scene sets.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/component.hpp"
#include "engine/registry.hpp"

namespace light_chain {

// The shape of a chain variant. Light k is the active object named by the prefix followed by k
// in decimal; the chain drives lights 0 .. lights - 1 and declares `declared` levels and steps.
struct drita_shape {
    static constexpr std::string_view prefix = "drita";
    static constexpr std::int32_t lights = 34;
    static constexpr std::size_t declared = 34;
};
struct four_drita_shape {
    static constexpr std::string_view prefix = "4drita";
    static constexpr std::int32_t lights = 34;
    static constexpr std::size_t declared = 34;
};
struct minus_drita_shape {
    static constexpr std::string_view prefix = "-drita";
    static constexpr std::int32_t lights = 41;
    static constexpr std::size_t declared = 67;
};
// The light string's shape, known only once a scene has given it its stored fields: the machine
// then reads its names, last light and colours from the runtime part below.
struct runtime_shape {
    static constexpr std::string_view prefix = "";
    static constexpr std::int32_t lights = 2;
    static constexpr std::size_t declared = 2;
};

// A light's red, green and blue as the machine writes them into its tint, the level as alpha.
struct light_rgb {
    float r = 255.0f;
    float g = 255.0f;
    float b = 255.0f;
};

// What a runtime shape sizes when its scene has loaded (nothing for a fixed shape).
template <class Shape>
struct runtime_part {};
template <>
struct runtime_part<runtime_shape> {
    std::int32_t last = 1;                        // the last light index: count - 1
    engine::numbered_names names{""};             // over the string's own prefix text
    std::vector<light_rgb> colours;               // per light, from the palette
    std::vector<engine::sprite_renderer*> found;  // a flash step's lights: (count + 1) / 2
};

template <class Shape>
class chain : public engine::component {
protected:
    static constexpr bool fixed = !std::is_same_v<Shape, runtime_shape>;

public:
    chain() noexcept {
        if constexpr (fixed) {
            c.fill(2.0f);
            delta.fill(0.07f);
        }
    }

    // The per-frame dispatch: the four phase tests in their fixed order, each seeing what the
    // earlier ones did in the same call.
    void frame_update();

    void visit_fields(engine::field_visitor& v);            // every field, in declared order
    void visit_traced(engine::field_visitor& v);            // what the trace shows, in its order
    int cycle_phase() const noexcept;                       // 1 forward .. 4 odd flash; 0 none
    void describe_needs(engine::scene_needs& needs) const;  // its lights and own renderer

protected:
    using levels_type = std::conditional_t<fixed, std::array<float, Shape::declared>, std::vector<float>>;
    static constexpr engine::numbered_names fixed_names{Shape::prefix};
    static_assert(Shape::declared >= static_cast<std::size_t>(Shape::lights));

    // The chain's last light index, and the names of its lights.
    [[gnu::always_inline]] std::int32_t last_light() const noexcept {
        if constexpr (fixed)
            return Shape::lights - 1;
        else
            return rt.last;
    }
    [[gnu::always_inline]] const engine::numbered_names& light_names() const noexcept {
        if constexpr (fixed)
            return fixed_names;
        else
            return rt.names;
    }

    // One phase step's parts. The prologue and a light's touch are always inlined into the phase
    // steps (the attribute is here, on the declarations, so that it holds wherever the class is
    // first instantiated), making a touch one straight run of code: no call, no spilled registers.
    [[gnu::always_inline]] engine::renderer_ref begin_phase_step(bool forward_sweep);  // the own renderer
    [[gnu::always_inline]] engine::sprite_renderer& find_light(std::int32_t k) const;  // or throws
    [[gnu::always_inline]] void copy_light_sprite(const engine::renderer_ref& own,
                                                  const engine::sprite_renderer& light) const;
    [[gnu::always_inline]] void write_light_colour(engine::sprite_renderer& light, std::int32_t k, float level) const;
    [[gnu::always_inline]] void dim_light(std::int32_t k, const engine::renderer_ref& own);
    bool forward_sweep_step(const engine::renderer_ref& own);  // true when the lap has ended
    bool backward_sweep_step(const engine::renderer_ref& own);
    bool flash_step(std::int32_t first, const engine::renderer_ref& own);  // lights first, first + 2, ..
    void end_forward_lap();
    void end_backward_lap();
    void end_even_flash_lap();
    void end_odd_flash_lap();
    void set_full(std::int32_t first, std::int32_t stride);  // levels first, first+stride, .. to 2

    // The component's state, in declared order. Levels and steps are kept as arrays indexed by
    // light; c[k] is the level of light k and delta[k] its step.
    bool faded = true;                          // stored with the scene; nothing reads it
    bool b = true;                              // forward sweep
    bool b1 = false;                            // backward sweep
    bool btek = false;                          // flash of the even lights
    bool bcift = false;                         // flash of the odd lights
    engine::sprite_renderer* sprite = nullptr;  // the own renderer, as the last prologue found it
    std::int32_t numeroxhirot = 0;              // forward laps
    std::int32_t numeroxhirotlart = 0;          // backward laps
    std::int32_t numeroxhirottek = 0;           // even flash laps
    std::int32_t numeroxhirotcift = 0;          // odd flash laps
    std::int32_t numeroxhirotgjithsej = 0;      // flash pairs since the forward sweep last ran
    levels_type c;                              // levels; full is 2
    levels_type delta;                          // steps, 0.07 each
    bool fade0 = true;                          // kept for the layout; nothing reads it
    bool fade1 = false;                         // kept for the layout; nothing reads it
    std::int32_t i = 0;                         // kept for the layout; nothing reads it
    [[no_unique_address]] runtime_part<Shape> rt;
};

// Lights "drita0" .. "drita33".
class dritat_tek_cift33 final : public chain<drita_shape> {};

// Lights "4drita0" .. "4drita33"; otherwise the same machine.
class dritatpasq final : public chain<four_drita_shape> {};

// Lights "-drita0" .. "-drita40"; levels and steps are declared up to index 66, and those past
// the last light keep their construction values for ever.
class dritat_tek_cift40 final : public chain<minus_drita_shape> {};

// Registers the three types and the light string under their scene-file names.
void register_components(engine::registry& r);

}  // namespace light_chain
