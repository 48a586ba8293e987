// Pixel values from the scene's tints and sprites. The map is built once from the lights file and
// the build's scene descriptions: every light name is composed and found there, and each light of
// an output becomes one source whose value a frame works out once, however many pixels show it.
// A frame then reads each source's object by its place in the scene and copies values to pixels.
#include "lights/pixels.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace lights {

std::array<std::uint8_t, 3> sprite_hue(const engine::sprite_asset& s) noexcept {
    // Pixels count as coloured from a saturation of 1/4 (a faint tinge of a white glow's rim does
    // not); they are weighted by opacity x saturation squared, each at full strength.
    double sum[3] = {0.0, 0.0, 0.0};
    double weight = 0.0, coloured = 0.0, shown = 0.0;  // the weights, and the opacity of each kind
    const std::size_t n = s.rgba.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &s.rgba[4 * i];
        const int mx = std::max({p[0], p[1], p[2]});
        if (p[3] == 0 || mx == 0) continue;
        shown += p[3];
        const int mn = std::min({p[0], p[1], p[2]});
        if (4 * (mx - mn) < mx) continue;
        const double sat = static_cast<double>(mx - mn) / mx;
        const double w = p[3] * sat * sat;
        for (int c = 0; c < 3; ++c) sum[c] += w * (static_cast<double>(p[c]) / mx);
        weight += w;
        coloured += p[3];
    }
    if (!(shown > 0.0)) return {0, 0, 0};
    if (coloured < 0.05 * shown) return {255, 255, 255};  // a white or grey sprite
    double h[3];
    for (int c = 0; c < 3; ++c) h[c] = sum[c] / weight;
    const double top = std::max({h[0], h[1], h[2]});
    std::array<std::uint8_t, 3> out{};
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::floor(255.0 * (h[c] / top) + 0.5));
    return out;
}

namespace {

// The objects of every scene by name: for each distinct name, its first object in file order in
// each scene (active or not, as the scene's own index keeps them) and whether others share it.
struct name_table {
    std::unordered_map<std::string_view, std::uint32_t> ids;  // names as the scene files give them
    std::vector<std::string_view> names;
    std::vector<std::vector<std::uint32_t>> first;  // [scene][id]: index | more, or none

    explicit name_table(const engine::build& b, std::uint32_t none, std::uint32_t more) : first(b.scenes.size()) {
        for (const engine::scene_desc& s : b.scenes)
            for (const engine::object_desc& d : s.objects)
                if (ids.try_emplace(d.name, static_cast<std::uint32_t>(names.size())).second) names.push_back(d.name);
        for (std::size_t s = 0; s < b.scenes.size(); ++s) {
            first[s].assign(names.size(), none);
            const auto& objects = b.scenes[s].objects;
            for (std::size_t i = 0; i < objects.size(); ++i) {
                std::uint32_t& at = first[s][ids.find(objects[i].name)->second];
                at = at == none ? static_cast<std::uint32_t>(i) : at | more;
            }
        }
    }
};

}  // namespace

pixel_map::pixel_map(const lights_file& f, const engine::build& b) : scenes_(b.scenes.size()) {
    const name_table table(b, none, more);
    std::vector<std::uint32_t> name_ids(table.names.size(), none);  // table id -> names_ index
    std::string name;                                               // each light's, composed here
    for (const output_desc& o : f.outputs) {
        output_info info{channels_,
                         static_cast<std::size_t>(o.channels()),
                         255.0 * (static_cast<double>(o.brightness) / 100.0),
                         o.gamma,
                         o.order,
                         static_cast<std::size_t>(o.channels_per_pixel),
                         o.white == white_mode::min,
                         pixels_.size(),
                         0};
        const auto output = static_cast<std::uint32_t>(outputs_.size());
        std::unordered_map<std::uint64_t, std::uint32_t> sources;  // (name, colour) -> source, this output's
        for (const pixel_range& r : o.pixels) {
            const std::uint64_t colour =
                r.color ? (1u << 24 | (*r.color)[0] << 16 | (*r.color)[1] << 8 | (*r.color)[2]) : 0;
            for (int i = r.from; i <= r.to; ++i) {
                name.assign(r.lights);
                name += std::to_string(i);
                const auto found = table.ids.find(name);
                if (found == table.ids.end()) continue;  // no scene has it: black, as no range
                std::uint32_t& id = name_ids[found->second];
                if (id == none) {
                    id = static_cast<std::uint32_t>(names_.size());
                    names_.emplace_back(found->first);
                }
                const auto [at, made] =
                    sources.try_emplace(std::uint64_t{id} << 25 | colour, static_cast<std::uint32_t>(sources_.size()));
                if (made) {
                    source src{output, id, r.color.has_value(), {0.0, 0.0, 0.0}};
                    if (r.color) src.color = {double((*r.color)[0]), double((*r.color)[1]), double((*r.color)[2])};
                    sources_.push_back(src);
                }
                const std::int64_t first = std::int64_t{r.start} + std::int64_t{i - r.from} * r.pixels_per_light;
                for (int k = 0; k < r.pixels_per_light; ++k)
                    pixels_.push_back(
                        {static_cast<std::uint32_t>(info.offset + info.width * static_cast<std::size_t>(first + k)),
                         at->second});
            }
        }
        info.end_pixel = pixels_.size();
        outputs_.push_back(info);
        channels_ += info.size;
    }
    // Each lit name's object in each scene, by its place in the scene's file order.
    objects_.assign(scenes_ * names_.size(), none);
    for (std::size_t id = 0; id < table.names.size(); ++id)
        if (name_ids[id] != none)
            for (std::size_t s = 0; s < scenes_; ++s) objects_[s * names_.size() + name_ids[id]] = table.first[s][id];
    read_hues(b);
    values_.resize(sources_.size());
}

// The hue of every sprite a lit object starts with, read once (the pixels are decoded on demand).
void pixel_map::read_hues(const engine::build& b) {
    bool by_sprite = false;
    for (const source& src : sources_) by_sprite = by_sprite || !src.fixed;
    if (!by_sprite) return;
    b.sprites->decode_all();
    for (std::size_t s = 0; s < scenes_; ++s)
        for (std::size_t n = 0; n < names_.size(); ++n) {
            const std::uint32_t at = objects_[s * names_.size() + n];
            if (at == none) continue;
            const engine::object_desc& d = b.scenes[s].objects[at & ~more];
            if (d.renderer && d.renderer->sprite && hue_of(d.renderer->sprite)[0] < 0.0) {
                const auto h = sprite_hue(*d.renderer->sprite);
                hues_.emplace_back(d.renderer->sprite, std::array<double, 3>{double(h[0]), double(h[1]), double(h[2])});
                std::sort(hues_.begin(), hues_.end());
            }
        }
}

// The hue of a sprite read when the map was made, or (-1, ...) for one it has not met. A light
// that a component gives another sprite shows that sprite's hue, worked out then.
std::array<double, 3> pixel_map::hue_of(engine::sprite s) const noexcept {
    const auto it = std::lower_bound(hues_.begin(), hues_.end(), s,
                                     [](const auto& h, engine::sprite x) { return std::less<>()(h.first, x); });
    return it != hues_.end() && it->first == s ? it->second : std::array<double, 3>{-1.0, 0.0, 0.0};
}

void pixel_map::light_values(const engine::scene& s) const noexcept {
    const std::size_t index = static_cast<std::size_t>(s.build_index());
    const std::uint32_t* row = objects_.data() + index * names_.size();
    auto& scene = const_cast<engine::scene&>(s);  // the search by name only reads
    for (std::size_t k = 0; k < sources_.size(); ++k) {
        const source& src = sources_[k];
        std::array<std::uint8_t, 4>& v = values_[k];
        v = {0, 0, 0, 0};
        const std::uint32_t at = row[src.name];
        if (at == none) continue;
        const engine::scene_object* o = &scene.objects()[at & ~more];
        if (!o->active()) o = at & more ? scene.find(names_[src.name]) : nullptr;
        const engine::sprite_renderer* r = o ? o->sprite_renderer() : nullptr;
        if (!r) continue;
        const engine::color& t = r->tint();
        const double a = engine::shown_channel(t.a);  // as the painter shows it
        std::array<double, 3> c = src.color;
        if (!src.fixed) {
            if (!r->sprite()) continue;  // nothing drawn
            std::array<double, 3> h = hue_of(r->sprite());
            if (h[0] < 0.0) {
                const auto met = sprite_hue(*r->sprite());
                h = {double(met[0]), double(met[1]), double(met[2])};
            }
            c = {h[0] * engine::shown_channel(t.r), h[1] * engine::shown_channel(t.g),
                 h[2] * engine::shown_channel(t.b)};
        }
        const output_info& out = outputs_[src.output];
        std::uint8_t rgbw[4];
        for (int ch = 0; ch < 3; ++ch) rgbw[ch] = channel_value(c[ch] * a, out.scale, out.gamma);
        rgbw[3] = out.white_min ? std::min({rgbw[0], rgbw[1], rgbw[2]}) : 0;
        for (int ch = 0; ch < 3; ++ch) rgbw[ch] = static_cast<std::uint8_t>(rgbw[ch] - rgbw[3]);
        for (std::size_t ch = 0; ch < out.width; ++ch) v[ch] = rgbw[out.order[ch]];
    }
}

void pixel_map::fill(const engine::scene& s, std::span<std::uint8_t> out) const noexcept {
    std::memset(out.data(), 0, std::min(out.size(), channels_));
    if (static_cast<std::size_t>(s.build_index()) >= scenes_ || out.size() < channels_) return;
    light_values(s);
    std::uint8_t* base = out.data();
    const std::array<std::uint8_t, 4>* values = values_.data();
    for (const output_info& o : outputs_) {
        const placed* p = pixels_.data() + o.first_pixel;
        const placed* end = pixels_.data() + o.end_pixel;
        if (o.width == 3)
            for (; p != end; ++p) std::memcpy(base + p->channel, values[p->source].data(), 3);
        else
            for (; p != end; ++p) std::memcpy(base + p->channel, values[p->source].data(), 4);
    }
}

}  // namespace lights
