// The light string's settings: how a scene's stored values size the chain machine, and which of
// them are out of range. The machine itself is the chains' (light_chain.cpp).
#include "light_chain/light_string.hpp"

#include <cmath>
#include <span>

namespace light_chain {

light_rgb tint_of(const engine::palette_colour& c) noexcept {
    // A channel of 128 becomes about 0.5, while 255 stays 255 rather than becoming 1.
    const auto channel = [](std::uint8_t v) { return v == 255 ? 255.0f : static_cast<float>(v) / 255.0f; };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

void light_string::visit_fields(engine::field_visitor& v) {
    using engine::field_access;
    constexpr auto pub = field_access::public_field;
    v.field("prefix", pub, prefix);
    v.field("count", pub, count);
    v.field("step", pub, step);
    v.field("palette", pub, palette);
    // The chain's c and delta are visited at their current size; on_load later replaces whatever
    // they hold.
    chain::visit_fields(v);
}

void light_string::on_load() {
    const auto n = static_cast<std::size_t>(count);
    rt.last = count - 1;
    rt.names = engine::numbered_names(prefix);
    // Every light starts at the level set_full restores between laps. With a step of 0.07, light 0
    // goes 1.93, 1.86, so light 1 starts dimming on the second frame, once its predecessor is at
    // or below 1.9.
    c.assign(n, 2.0f);
    delta.assign(n, step);
    rt.colours.resize(n);
    // The palette must hold at least one colour, since the remainder divides by its size.
    for (std::size_t k = 0; k < n; ++k) rt.colours[k] = tint_of(palette[k % palette.size()]);
    // Rounded up to fit the even pass: 5 lights need 3 slots, for 0, 2 and 4. flash_step fills
    // these without a bounds check.
    rt.found.assign((n + 1) / 2, nullptr);
}

std::string light_string::check_stored(std::string_view field, const engine::stored_value& value) {
    if (field == "count") {
        const std::int32_t n = std::get<std::int32_t>(value);
        if (n < min_string_lights || n > max_string_lights)
            return "expected a number of lights from " + std::to_string(min_string_lights) + " to " +
                   std::to_string(max_string_lights);
    } else if (field == "step") {
        const float s = std::get<float>(value);
        // Written as a negation so that NaN is refused too; a step of 0 would never end a lap.
        if (!(s > 0.0f)) return "expected a step above 0";
    } else if (field == "prefix") {
        const std::string& p = std::get<std::string>(value);
        if (p.empty() || p.size() > max_string_prefix)
            return "expected a name prefix of 1 to " + std::to_string(max_string_prefix) + " bytes";
    }
    return {};
}

}  // namespace light_chain
