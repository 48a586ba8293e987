// The painter: background, sprites in draw order, then buttons, through SDL2's software renderer
// bound to the target canvas. Everything that can be worked out ahead (draw order, blend modes,
// sprites resized to their drawn size, button pictures) is made once and reused every frame.
#include "render/painter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <SDL_ttf.h>

#include "button_image.hpp"
#include "font.hpp"
#include "resample.hpp"

namespace render {

canvas make_canvas(int width, int height) {
    if (width <= 0 || height <= 0)
        throw std::runtime_error("cannot make a canvas of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " pixels");
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) throw std::runtime_error(std::string("cannot make a canvas: ") + SDL_GetError());
    return canvas(s);
}

fit fit_reference(const engine::scene_desc& scene, int width, int height) {
    const float rw = scene.reference_size.x;
    const float rh = scene.reference_size.y;
    fit f;
    if (!(rw > 0.0f) || !(rh > 0.0f) || width <= 0 || height <= 0) return f;
    f.scale = std::min(static_cast<float>(width) / rw, static_cast<float>(height) / rh);
    f.offset_x = (static_cast<float>(width) - rw * f.scale) / 2.0f;
    f.offset_y = (static_cast<float>(height) - rh * f.scale) / 2.0f;
    return f;
}

namespace {

// Tint channel as shown: clamped to 0..1 (NaN shows as 0), then to a byte.
Uint8 shown(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<Uint8>(std::lround(v * 255.0f));
}

// Copies an ARGB8888 canvas into an RGBA32 one of the same size (SDL_ConvertPixels would
// allocate on every call).
void argb_to_rgba(const SDL_Surface& from, SDL_Surface& to) {
    for (int y = 0; y < from.h; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(static_cast<const Uint8*>(from.pixels) + y * from.pitch);
        auto* dst = reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(to.pixels) + y * to.pitch);
        for (int x = 0; x < from.w; ++x) {
            const std::uint32_t v = src[x];  // A R G B from the top byte down
            const std::uint32_t rgba = (v & 0xff00ff00u) | (v >> 16 & 0xffu) | (v & 0xffu) << 16;
            if constexpr (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
                dst[x] = rgba;  // bytes R, G, B, A in memory
            } else {
                dst[x] = (v << 8) | (v >> 24);
            }
        }
    }
}

struct sprite_look {
    bool glows;
    bool opaque;
};

// A sprite glows (is added onto what lies under it) unless at least half of its visible pixels
// are fully opaque: soft light pictures glow, solid pictures (a tree, a sign) cover.
sprite_look classify(const engine::sprite_asset& a) {
    std::size_t visible = 0;
    std::size_t opaque = 0;
    for (std::size_t p = 3; p < a.rgba.size(); p += 4) {
        visible += a.rgba[p] != 0;
        opaque += a.rgba[p] == 255;
    }
    return {opaque * 2 < visible, opaque * 4 == a.rgba.size() && opaque > 0};
}

// A canvas rectangle of `w` x `h` reference units centred on reference point (x, y).
SDL_Rect place(const fit& f, float x, float y, float w, float h) {
    const double pw = static_cast<double>(w) * f.scale;
    const double ph = static_cast<double>(h) * f.scale;
    const double cx = f.offset_x + static_cast<double>(x) * f.scale;
    const double cy = f.offset_y + static_cast<double>(y) * f.scale;
    SDL_Rect r;
    r.w = static_cast<int>(std::lround(pw));
    r.h = static_cast<int>(std::lround(ph));
    r.x = static_cast<int>(std::lround(cx - r.w / 2.0));
    r.y = static_cast<int>(std::lround(cy - r.h / 2.0));
    return r;
}

// Whether a drawn rectangle can be drawn (finite, not empty, within int range with room).
bool drawable(const SDL_Rect& r, double w, double h) {
    constexpr double limit = 1 << 20;
    return std::isfinite(w) && std::isfinite(h) && w >= 0.5 && h >= 0.5 && w <= limit && h <= limit &&
           r.x > -(1 << 24) && r.x < (1 << 24) && r.y > -(1 << 24) && r.y < (1 << 24);
}

// The part of drawn rectangle `full` (relative to it) to make a texture of: all of it, or only
// what lies on a cw x ch canvas when it is larger than the canvas, so a huge scale costs no more
// memory than the canvas. False when none of it is on the canvas.
bool part_to_draw(const SDL_Rect& full, int cw, int ch, SDL_Rect& part) {
    const int x0 = std::max(full.x, 0);
    const int y0 = std::max(full.y, 0);
    const int x1 = std::min(full.x + full.w, cw);
    const int y1 = std::min(full.y + full.h, ch);
    if (x1 <= x0 || y1 <= y0) return false;
    if (full.w <= cw && full.h <= ch)
        part = {0, 0, full.w, full.h};  // SDL clips it; one texture serves it anywhere
    else
        part = {x0 - full.x, y0 - full.y, x1 - x0, y1 - y0};
    return true;
}

// Which objects a scene draws, and in what order, worked out once per scene description.
struct scene_plan {
    const engine::scene_desc* desc = nullptr;
    std::size_t objects = 0;
    std::vector<std::uint32_t> sprites;  // objects with a sprite renderer, by order then file order
    std::vector<std::uint32_t> buttons;  // objects with a button, in file order
};

scene_plan make_plan(const engine::scene& s) {
    scene_plan p;
    p.desc = &s.desc();
    p.objects = s.objects().size();
    std::vector<int> order(p.objects, 0);
    for (std::size_t i = 0; i < p.objects; ++i) {
        const engine::scene_object& o = s.objects()[i];
        if (const engine::sprite_renderer* r = o.sprite_renderer()) {
            p.sprites.push_back(static_cast<std::uint32_t>(i));
            order[i] = r->order();
        }
        if (o.button()) p.buttons.push_back(static_cast<std::uint32_t>(i));
    }
    std::stable_sort(p.sprites.begin(), p.sprites.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return order[a] < order[b]; });
    return p;
}

// A resized sprite. Textures are kept apart by whether their draws modulate colour or alpha:
// SDL rebuilds a surface's blitter (and allocates) whenever that changes, so each texture keeps
// one setting for good and a steady frame allocates nothing.
struct scaled_key {
    engine::sprite sprite;
    int w;
    int h;
    bool turned;
    std::uint8_t modulation;  // 1: alpha below full, 2: colour below full
    SDL_Rect part;             // all of it, or the part on the canvas of a sprite larger than it
    friend bool operator==(const scaled_key& a, const scaled_key& b) {
        return a.sprite == b.sprite && a.w == b.w && a.h == b.h && a.turned == b.turned &&
               a.modulation == b.modulation && a.part.x == b.part.x && a.part.y == b.part.y &&
               a.part.w == b.part.w && a.part.h == b.part.h;
    }
};

struct scaled_hash {
    std::size_t operator()(const scaled_key& k) const noexcept {
        std::size_t h = std::hash<const void*>{}(k.sprite);
        h ^= (static_cast<std::size_t>(k.w) * 0x9e3779b97f4a7c15ULL) + (h << 6) + (h >> 2);
        h ^= (static_cast<std::size_t>(k.h) * 0xc2b2ae3d27d4eb4fULL) + (h << 6) + (h >> 2);
        h ^= static_cast<std::size_t>(k.part.x) * 0x165667b19e3779f9ULL + static_cast<std::size_t>(k.part.y);
        return h ^ static_cast<std::size_t>(k.turned) ^ (static_cast<std::size_t>(k.modulation) << 1);
    }
};

struct scaled_sprite {
    SDL_Texture* texture;
    sprite_look look;
};

struct button_texture {
    const engine::scene_desc* desc;
    std::uint32_t object;
    int w;
    int h;
    SDL_Rect part;
    SDL_Texture* texture;
};

}  // namespace

struct painter::impl {
    std::vector<scene_plan> plans;                 // one per scene description seen
    std::unordered_map<engine::sprite, sprite_look> looks;

    // What is bound to the current target canvas; all of it goes when the target changes.
    canvas work;                                   // ARGB8888 stand-in for an RGBA32 target
    SDL_Surface* target = nullptr;                 // the surface the renderer draws on
    int target_w = 0;
    int target_h = 0;
    void* target_pixels = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unordered_map<scaled_key, scaled_sprite, scaled_hash> scaled;
    std::vector<button_texture> buttons;
    std::vector<std::uint8_t> scratch;             // resized pixels on their way to a texture

    detail::label_font fonts;
    bool ttf = false;

    ~impl() {
        unbind();
        fonts.close();
        if (ttf) TTF_Quit();
    }

    void unbind() {
        for (auto& [key, sc] : scaled) SDL_DestroyTexture(sc.texture);
        scaled.clear();
        for (auto& b : buttons) SDL_DestroyTexture(b.texture);
        buttons.clear();
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        target = nullptr;
    }

    // Returns the surface to draw on: the target itself when it is ARGB8888, else a work surface
    // of that format (SDL's blitters are several times faster onto it) copied out after drawing.
    SDL_Surface* bind(SDL_Surface* s) {
        const Uint32 format = s->format->format;
        if (format != SDL_PIXELFORMAT_RGBA32 && format != SDL_PIXELFORMAT_ARGB8888)
            throw std::runtime_error(std::string("cannot draw on a canvas of pixel format ") +
                                     SDL_GetPixelFormatName(format));
        SDL_Surface* on = s;
        if (format != SDL_PIXELFORMAT_ARGB8888) {
            if (!work || work->w != s->w || work->h != s->h) {
                unbind();
                work.reset(SDL_CreateRGBSurfaceWithFormat(0, s->w, s->h, 32, SDL_PIXELFORMAT_ARGB8888));
                if (!work) throw std::runtime_error(std::string("cannot make a canvas: ") + SDL_GetError());
            }
            on = work.get();
        }
        if (on == target && on->w == target_w && on->h == target_h && on->pixels == target_pixels) return on;
        unbind();
        renderer = SDL_CreateSoftwareRenderer(on);
        if (!renderer) throw std::runtime_error(std::string("cannot draw on the canvas: ") + SDL_GetError());
        target = on;
        target_w = on->w;
        target_h = on->h;
        target_pixels = on->pixels;
        return on;
    }

    const scene_plan& plan_for(const engine::scene& s) {
        for (const scene_plan& p : plans)
            if (p.desc == &s.desc() && p.objects == s.objects().size()) return p;
        plans.push_back(make_plan(s));
        return plans.back();
    }

    sprite_look look_of(engine::sprite sp) {
        auto it = looks.find(sp);
        if (it == looks.end()) it = looks.emplace(sp, classify(*sp)).first;
        return it->second;
    }

    SDL_Texture* make_texture(int w, int h, SDL_BlendMode mode) {
        SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
        if (!t) throw std::runtime_error(std::string("cannot make a texture: ") + SDL_GetError());
        SDL_SetTextureBlendMode(t, mode);
        return t;
    }

    // The sprite resized to w x h (turned by half a turn for a negative scale), made on first use.
    const scaled_sprite* sprite_texture(engine::sprite sp, int w, int h, bool turned, std::uint8_t modulation,
                                        const SDL_Rect& part) {
        const scaled_key key{sp, w, h, turned, modulation, part};
        if (auto it = scaled.find(key); it != scaled.end()) return &it->second;
        if (sp->width <= 0 || sp->height <= 0 ||
            sp->rgba.size() != static_cast<std::size_t>(sp->width) * sp->height * 4)
            return nullptr;
        const sprite_look look = look_of(sp);
        SDL_Texture* t = make_texture(part.w, part.h, look.glows ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
        scratch.resize(static_cast<std::size_t>(part.w) * part.h * 4);
        detail::resample(*sp, w, h, turned, part, scratch.data(), part.w * 4);
        SDL_UpdateTexture(t, nullptr, scratch.data(), part.w * 4);
        return &scaled.emplace(key, scaled_sprite{t, look}).first->second;
    }

    // The picture of a button drawn w x h, or of its part `part` when it is larger than the canvas.
    SDL_Texture* button_picture(const engine::scene_desc& desc, std::uint32_t object, const engine::button& b,
                                int w, int h, const SDL_Rect& part) {
        for (const button_texture& bt : buttons)
            if (bt.desc == &desc && bt.object == object && bt.w == w && bt.h == h && SDL_RectEquals(&bt.part, &part))
                return bt.texture;
        canvas img = detail::make_button_image(w, h, b.label, fonts, part);
        SDL_Texture* t = make_texture(part.w, part.h, SDL_BLENDMODE_BLEND);
        SDL_UpdateTexture(t, nullptr, img->pixels, img->pitch);
        buttons.push_back({&desc, object, w, h, part, t});
        return t;
    }
};

painter::painter(const engine::build& b) : impl_(std::make_unique<impl>()) {
    impl_->ttf = TTF_Init() == 0;
    // Blend modes are a property of the picture; decide them for every sprite of the build now.
    for (const engine::scene_desc& d : b.scenes)
        for (const engine::object_desc& o : d.objects)
            if (o.renderer && o.renderer->sprite) impl_->look_of(o.renderer->sprite);
}

painter::~painter() = default;

void painter::draw(const engine::scene& s, SDL_Surface* target) {
    impl& m = *impl_;
    SDL_Surface* on = m.bind(target);
    const scene_plan& plan = m.plan_for(s);
    const fit f = fit_reference(s.desc(), on->w, on->h);
    const auto& objects = s.objects();

    // The background is cleared to first, unless the first sprite is an opaque picture that
    // covers the whole canvas (a backdrop): then the clear would only be painted over.
    bool cleared = false;
    auto clear = [&] {
        const engine::color& bg = s.desc().background;
        SDL_SetRenderDrawBlendMode(m.renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(m.renderer, shown(bg.r), shown(bg.g), shown(bg.b), 255);
        SDL_RenderClear(m.renderer);
        cleared = true;
    };

    for (std::uint32_t i : plan.sprites) {
        const engine::scene_object& o = objects[i];
        if (!o.active()) continue;
        const engine::sprite_renderer* r = o.sprite_renderer();
        const engine::sprite sp = r->sprite();
        if (!sp) continue;
        const engine::color& tint = r->tint();
        const Uint8 alpha = shown(tint.a);
        if (alpha == 0) continue;
        const float scale = std::abs(o.scale());
        const double w = static_cast<double>(sp->width) * scale * f.scale;
        const double h = static_cast<double>(sp->height) * scale * f.scale;
        SDL_Rect dst = place(f, o.position().x, o.position().y, sp->width * scale, sp->height * scale);
        if (!drawable(dst, w, h) || !std::isfinite(o.position().x) || !std::isfinite(o.position().y)) continue;
        if (dst.w <= 0 || dst.h <= 0) continue;
        SDL_Rect part;
        if (!part_to_draw(dst, on->w, on->h, part)) continue;
        const int full_w = dst.w;
        const int full_h = dst.h;
        dst = {dst.x + part.x, dst.y + part.y, part.w, part.h};
        const Uint8 red = shown(tint.r);
        const Uint8 green = shown(tint.g);
        const Uint8 blue = shown(tint.b);
        const std::uint8_t modulation = (alpha != 255 ? 1 : 0) | ((red & green & blue) != 255 ? 2 : 0);
        const scaled_sprite* sc = m.sprite_texture(sp, full_w, full_h, o.scale() < 0.0f, modulation, part);
        if (!sc) continue;
        SDL_Texture* t = sc->texture;
        SDL_SetTextureColorMod(t, red, green, blue);
        SDL_SetTextureAlphaMod(t, alpha);
        // An opaque picture shown at full strength covers what is under it: a plain copy.
        const sprite_look look = sc->look;
        const bool copy = look.opaque && (alpha & red & green & blue) == 255;
        SDL_SetTextureBlendMode(t, copy ? SDL_BLENDMODE_NONE : look.glows ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
        if (!cleared) {
            if (!(copy && dst.x <= 0 && dst.y <= 0 && dst.x + dst.w >= on->w && dst.y + dst.h >= on->h)) clear();
            cleared = true;
        }
        SDL_RenderCopy(m.renderer, t, nullptr, &dst);
    }

    if (!cleared) clear();

    for (std::uint32_t i : plan.buttons) {
        const engine::scene_object& o = objects[i];
        if (!o.active()) continue;
        const engine::button& b = *o.button();
        const SDL_Rect full = place(f, o.position().x, o.position().y, b.size.x, b.size.y);
        if (!drawable(full, static_cast<double>(b.size.x) * f.scale, static_cast<double>(b.size.y) * f.scale))
            continue;
        if (full.w <= 0 || full.h <= 0) continue;
        SDL_Rect part;
        if (!part_to_draw(full, on->w, on->h, part)) continue;
        const SDL_Rect dst{full.x + part.x, full.y + part.y, part.w, part.h};
        SDL_RenderCopy(m.renderer, m.button_picture(s.desc(), i, b, full.w, full.h, part), nullptr, &dst);
    }
    SDL_RenderFlush(m.renderer);
    if (on != target) argb_to_rgba(*on, *target);
}

const engine::scene_object* painter::button_at(const engine::scene& s, int width, int height, int x,
                                               int y) const {
    const auto& objects = s.objects();
    // The last button drawn is on top, so it takes the click.
    for (std::size_t k = objects.size(); k-- > 0;) {
        const engine::scene_object& o = objects[k];
        if (!o.active() || !o.button()) continue;
        const SDL_Rect r = button_rect(s, o, width, height);
        if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) return &o;
    }
    return nullptr;
}

SDL_Rect painter::button_rect(const engine::scene& s, const engine::scene_object& o, int width, int height) {
    const fit f = fit_reference(s.desc(), width, height);
    const engine::vec2 size = o.button() ? o.button()->size : engine::vec2{};
    return place(f, o.position().x, o.position().y, size.x, size.y);
}

}  // namespace render
