// Pixel values from the scene's tints: the light table is built once from the lights file and
// the build's scene descriptions; fill() runs every frame and only reads tints.
#include "lights/pixels.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace lights {

std::array<std::uint8_t, 3> sprite_color(const engine::sprite_asset& s) noexcept {
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t weight = 0;
    const std::size_t n = s.rgba.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &s.rgba[4 * i];
        for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{p[c]} * p[3];
        weight += p[3];
    }
    std::array<std::uint8_t, 3> out{0, 0, 0};
    if (weight == 0) return out;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((2 * sum[c] + weight) / (2 * weight));
    return out;
}

pixel_map::pixel_map(const lights_file& f, const engine::build& b) : scenes_(b.scenes.size()) {
    // sprite_color reads the lights' pixels, which the build decodes only on demand.
    bool sprite_colours = false;
    for (const output_desc& o : f.outputs)
        for (const pixel_range& r : o.pixels) sprite_colours = sprite_colours || !r.color;
    if (sprite_colours) b.sprites->decode_all();
    // The sprite of the light each name finds in each scene: the first active object so named.
    std::vector<std::unordered_map<std::string_view, const engine::object_desc*>> first(b.scenes.size());
    for (std::size_t s = 0; s < b.scenes.size(); ++s)
        for (const engine::object_desc& d : b.scenes[s].objects)
            if (d.active) first[s].try_emplace(d.name, &d);

    std::vector<std::array<double, 3>> per_light;  // [light x scenes + scene] while building
    for (const output_desc& o : f.outputs) {
        const output_info info{channels_, static_cast<std::size_t>(3 * o.pixel_count())};
        for (const pixel_range& r : o.pixels)
            for (int i = r.from; i <= r.to; ++i) {
                light l;
                l.name = r.lights + std::to_string(i);
                l.channel = info.offset + 3 * static_cast<std::size_t>(r.start + (i - r.from));
                l.scale = 255.0 * (static_cast<double>(o.brightness) / 100.0);
                l.gamma = o.gamma;
                l.order = o.order;
                for (std::size_t s = 0; s < b.scenes.size(); ++s) {
                    std::array<double, 3> c{0.0, 0.0, 0.0};
                    if (r.color) {
                        c = {double((*r.color)[0]), double((*r.color)[1]), double((*r.color)[2])};
                    } else {
                        const auto it = first[s].find(l.name);
                        if (it != first[s].end() && it->second->renderer && it->second->renderer->sprite) {
                            const auto sc = sprite_color(*it->second->renderer->sprite);
                            c = {double(sc[0]), double(sc[1]), double(sc[2])};
                        }
                    }
                    per_light.push_back(c);
                }
                lights_.push_back(std::move(l));
            }
        outputs_.push_back(info);
        channels_ += info.size;
    }
    // Scene-major, so one frame reads one contiguous row.
    colors_.resize(per_light.size());
    for (std::size_t i = 0; i < lights_.size(); ++i)
        for (std::size_t s = 0; s < scenes_; ++s) colors_[s * lights_.size() + i] = per_light[i * scenes_ + s];
}

void pixel_map::fill(const engine::scene& s, std::span<std::uint8_t> out) const noexcept {
    std::memset(out.data(), 0, std::min(out.size(), channels_));
    const auto index = static_cast<std::size_t>(s.build_index());
    if (index >= scenes_ || out.size() < channels_) return;
    const std::array<double, 3>* row = colors_.data() + index * lights_.size();
    auto& scene = const_cast<engine::scene&>(s);  // the search by name only reads
    for (std::size_t i = 0; i < lights_.size(); ++i) {
        const light& l = lights_[i];
        std::uint8_t* px = out.data() + l.channel;
        const engine::scene_object* o = scene.find(l.name);
        const engine::sprite_renderer* r = o ? o->sprite_renderer() : nullptr;
        if (!r) {
            px[0] = px[1] = px[2] = 0;
            continue;
        }
        const double a = engine::shown_channel(r->tint().a);  // as the painter shows it
        for (int c = 0; c < 3; ++c) px[c] = channel_value(row[i][l.order[c]] * a, l.scale, l.gamma);
    }
}

}  // namespace lights
