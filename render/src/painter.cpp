// The painter: background, sprites in draw order, then buttons, straight onto the target canvas in
// its own pixel format. Sprites go through our own loops (blend.hpp), which apply the tint far
// faster than SDL's modulating blitter; buttons and their labels through SDL2's software renderer
// bound to the canvas. Everything that can be worked out ahead (draw order, blend modes, sprites
// resized to their drawn size and premultiplied, button pictures) is made once and reused.
#include "render/painter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <SDL_ttf.h>

#include "blend.hpp"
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

// A sprite resized to the size it is drawn at.
struct scaled_key {
    engine::sprite sprite;
    int w;
    int h;
    bool turned;
    SDL_Rect part;             // all of it, or the part on the canvas of a sprite larger than it
    friend bool operator==(const scaled_key& a, const scaled_key& b) {
        return a.sprite == b.sprite && a.w == b.w && a.h == b.h && a.turned == b.turned && a.part.x == b.part.x && a.part.y == b.part.y &&
               a.part.w == b.part.w && a.part.h == b.part.h;
    }
};

struct scaled_hash {
    std::size_t operator()(const scaled_key& k) const noexcept {
        std::size_t h = std::hash<const void*>{}(k.sprite);
        h ^= (static_cast<std::size_t>(k.w) * 0x9e3779b97f4a7c15ULL) + (h << 6) + (h >> 2);
        h ^= (static_cast<std::size_t>(k.h) * 0xc2b2ae3d27d4eb4fULL) + (h << 6) + (h >> 2);
        h ^= static_cast<std::size_t>(k.part.x) * 0x165667b19e3779f9ULL + static_cast<std::size_t>(k.part.y);
        return h ^ static_cast<std::size_t>(k.turned);
    }
};

// Its pixels premultiplied, in the canvas's byte order, part.w x part.h with no gap between rows.
struct scaled_sprite {
    std::vector<std::uint8_t> pixels;
    int w;
    int h;
    sprite_look look;
};

// Where red, green, blue and alpha (or the unused byte) sit in a 32-bit pixel of `f`, or false
// when its channels are not whole bytes.
bool byte_layout(const SDL_PixelFormat& f, int byte_of[4]) {
    if (f.BytesPerPixel != 4) return false;
    const Uint32 masks[3] = {f.Rmask, f.Gmask, f.Bmask};
    const Uint8 shifts[3] = {f.Rshift, f.Gshift, f.Bshift};
    int used = 0;
    for (int c = 0; c < 3; ++c) {
        if (shifts[c] % 8 != 0 || masks[c] != 0xffu << shifts[c]) return false;
        byte_of[c] = SDL_BYTEORDER == SDL_LIL_ENDIAN ? shifts[c] / 8 : 3 - shifts[c] / 8;
        used |= 1 << byte_of[c];
    }
    if (used != 0x7 && used != 0xe) return false;  // three distinct bytes, the spare one at an end
    byte_of[3] = used == 0x7 ? 3 : 0;
    const int alpha_shift = SDL_BYTEORDER == SDL_LIL_ENDIAN ? byte_of[3] * 8 : (3 - byte_of[3]) * 8;
    return f.Amask == 0 || f.Amask == 0xffu << alpha_shift;
}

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
    SDL_Surface* target = nullptr;                 // the surface the renderer draws on
    int target_w = 0;
    int target_h = 0;
    void* target_pixels = nullptr;
    Uint32 target_format = 0;
    int byte_of[4] = {0, 1, 2, 3};                 // bytes of red, green, blue, alpha in a pixel
    SDL_Renderer* renderer = nullptr;
    std::unordered_map<scaled_key, scaled_sprite, scaled_hash> scaled;
    std::vector<button_texture> buttons;
    std::vector<std::uint8_t> scratch;             // resized straight pixels, before premultiplying

    detail::label_font fonts;
    bool ttf = false;

    ~impl() {
        unbind();
        fonts.close();
        if (ttf) TTF_Quit();
    }

    void unbind() {
        scaled.clear();
        for (auto& b : buttons) SDL_DestroyTexture(b.texture);
        buttons.clear();
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        target = nullptr;
    }

    // Binds the renderer and every prepared picture to `s` (on first use, or when it changed).
    void bind(SDL_Surface* s) {
        if (s == target && s->w == target_w && s->h == target_h && s->pixels == target_pixels &&
            s->format->format == target_format)
            return;
        int layout[4];
        if (!byte_layout(*s->format, layout))
            throw std::runtime_error(std::string("cannot draw on a canvas of pixel format ") +
                                     SDL_GetPixelFormatName(s->format->format));
        unbind();
        renderer = SDL_CreateSoftwareRenderer(s);
        if (!renderer) throw std::runtime_error(std::string("cannot draw on the canvas: ") + SDL_GetError());
        std::copy(layout, layout + 4, byte_of);
        target = s;
        target_w = s->w;
        target_h = s->h;
        target_pixels = s->pixels;
        target_format = s->format->format;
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

    // The sprite resized to w x h (turned by half a turn for a negative scale), made on first use.
    const scaled_sprite* sprite_pixels(engine::sprite sp, int w, int h, bool turned, const SDL_Rect& part) {
        const scaled_key key{sp, w, h, turned, part};
        if (auto it = scaled.find(key); it != scaled.end()) return &it->second;
        if (sp->width <= 0 || sp->height <= 0 ||
            sp->rgba.size() != static_cast<std::size_t>(sp->width) * sp->height * 4)
            return nullptr;
        scratch.resize(static_cast<std::size_t>(part.w) * part.h * 4);
        detail::resample(*sp, w, h, turned, part, scratch.data(), part.w * 4);
        scaled_sprite sc{std::vector<std::uint8_t>(scratch.size()), part.w, part.h, look_of(sp)};
        for (std::size_t p = 0; p < scratch.size(); p += 4) {
            const unsigned a = scratch[p + 3];
            for (int c = 0; c < 3; ++c) sc.pixels[p + byte_of[c]] = static_cast<std::uint8_t>((scratch[p + c] * a + 127) / 255);
            sc.pixels[p + byte_of[3]] = static_cast<std::uint8_t>(a);
        }
        return &scaled.emplace(key, std::move(sc)).first->second;
    }

    // The picture of a button drawn w x h, or of its part `part` when it is larger than the canvas.
    SDL_Texture* button_picture(const engine::scene_desc& desc, std::uint32_t object, const engine::button& b,
                                int w, int h, const SDL_Rect& part) {
        for (const button_texture& bt : buttons)
            if (bt.desc == &desc && bt.object == object && bt.w == w && bt.h == h && SDL_RectEquals(&bt.part, &part))
                return bt.texture;
        canvas img = detail::make_button_image(w, h, b.label, fonts, part);
        // In the canvas's own format, so SDL blends it without converting each pixel; a canvas
        // without alpha (a window's XRGB surface) still needs a picture that has it.
        const std::uint32_t format =
            SDL_ISPIXELFORMAT_ALPHA(target_format) ? target_format : std::uint32_t{SDL_PIXELFORMAT_ARGB8888};
        canvas same(SDL_ConvertSurfaceFormat(img.get(), format, 0));
        SDL_Texture* t = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STATIC, part.w, part.h);
        if (!same || !t) throw std::runtime_error(std::string("cannot make a texture: ") + SDL_GetError());
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        SDL_UpdateTexture(t, nullptr, same->pixels, same->pitch);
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
    m.bind(target);
    const scene_plan& plan = m.plan_for(s);
    const int cw = target->w;
    const int ch = target->h;
    const fit f = fit_reference(s.desc(), cw, ch);
    const auto& objects = s.objects();
    auto* const pixels = static_cast<std::uint8_t*>(target->pixels);
    const int pitch = target->pitch;
    const int alpha_byte = m.byte_of[3];

    // The background is cleared to first, unless the first sprite is an opaque picture that
    // covers the whole canvas (a backdrop): then the clear would only be painted over.
    bool cleared = false;
    auto clear = [&] {
        const engine::color& bg = s.desc().background;
        std::uint8_t px[4];
        px[m.byte_of[0]] = shown(bg.r);
        px[m.byte_of[1]] = shown(bg.g);
        px[m.byte_of[2]] = shown(bg.b);
        px[alpha_byte] = 255;
        std::uint32_t word;
        std::memcpy(&word, px, 4);
        for (int y = 0; y < ch; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * pitch);
            std::fill(row, row + cw, word);
        }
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
        const SDL_Rect full = place(f, o.position().x, o.position().y, sp->width * scale, sp->height * scale);
        if (!drawable(full, w, h) || !std::isfinite(o.position().x) || !std::isfinite(o.position().y)) continue;
        if (full.w <= 0 || full.h <= 0) continue;
        SDL_Rect part;
        if (!part_to_draw(full, cw, ch, part)) continue;
        const scaled_sprite* sc = m.sprite_pixels(sp, full.w, full.h, o.scale() < 0.0f, part);
        if (!sc) continue;
        // The picture's pixels that land on the canvas: columns sx.. and rows sy.. of it, drawn
        // from canvas pixel (dx, dy) on, n wide and rows high.
        const int px0 = full.x + part.x;
        const int py0 = full.y + part.y;
        const int dx = std::max(px0, 0);
        const int dy = std::max(py0, 0);
        const int n = std::min(px0 + sc->w, cw) - dx;
        const int rows = std::min(py0 + sc->h, ch) - dy;
        if (n <= 0 || rows <= 0) continue;
        const int sx = dx - px0;
        const int sy = dy - py0;
        const Uint8 red = shown(tint.r);
        const Uint8 green = shown(tint.g);
        const Uint8 blue = shown(tint.b);
        // An opaque picture shown at full strength covers what is under it: a plain copy.
        const sprite_look look = sc->look;
        const bool copy = look.opaque && (alpha & red & green & blue) == 255;
        if (!cleared) {
            if (!(copy && dx == 0 && dy == 0 && n == cw && rows == ch)) clear();
            cleared = true;
        }
        const detail::tint_factors t = detail::make_tint_factors(red, green, blue, alpha, m.byte_of);
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* d = pixels + static_cast<std::ptrdiff_t>(dy + y) * pitch + dx * 4;
            const std::uint8_t* from = sc->pixels.data() + (static_cast<std::size_t>(sy + y) * sc->w + sx) * 4;
            if (copy)
                std::memcpy(d, from, static_cast<std::size_t>(n) * 4);
            else if (look.glows)
                detail::add_span(d, from, n, t, alpha_byte);
            else
                detail::over_span(d, from, n, t, alpha_byte);
        }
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
        if (!part_to_draw(full, cw, ch, part)) continue;
        const SDL_Rect dst{full.x + part.x, full.y + part.y, part.w, part.h};
        SDL_RenderCopy(m.renderer, m.button_picture(s.desc(), i, b, full.w, full.h, part), nullptr, &dst);
    }
    SDL_RenderFlush(m.renderer);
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
