// The light string: the light chain's machine on any number of lights with any name prefix, in
// the colours of a palette. A scene sets its stored fields `prefix`, `count`, `step` and
// `palette`; with their defaults ("drita", 34, 0.07, white) it is exactly `dritat_tek_cift33`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.hpp"
#include "engine/registry.hpp"
#include "light_chain/light_chain.hpp"

namespace light_chain {

inline constexpr std::int32_t min_string_lights = 2;  // the flashes need an even and an odd light
inline constexpr std::int32_t max_string_lights = 100000;
inline constexpr std::size_t max_string_prefix = 20;  // a name of it and an index fits a name buffer

// A palette colour as the string writes it into a tint: a full channel as 255, as the chains
// write it, any other as its share of full, on the 0 to 1 scale the picture reads.
light_rgb tint_of(const engine::palette_colour& c) noexcept;

class light_string final : public chain<runtime_shape> {
public:
    void visit_fields(engine::field_visitor& v);  // the settings, then the machine's fields
    void on_load();                               // sizes the machine from the settings
    // Why a stored setting is out of range, or "".
    static std::string check_stored(std::string_view field, const engine::stored_value& value);

private:
    std::string prefix = "drita";                                  // light k is named prefix + k
    std::int32_t count = 34;                                       // lights 0 .. count - 1
    float step = 0.07f;                                            // every light's step
    std::vector<engine::palette_colour> palette{{255, 255, 255}};  // cycled over the lights
};

}  // namespace light_chain
