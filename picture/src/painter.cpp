// The painter: background, sprites in draw order, then buttons, straight onto the target canvas in
// its own pixel format, all by our own loops (blend.hpp). Everything that can be worked out ahead
// (draw order, blend modes, sprites resized to their drawn size and premultiplied, button
// pictures with their labels) is made once per canvas size and reused.
#include "picture/painter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "button_image.hpp"
#include "picture/blend.hpp"
#include "picture/bounded_cache.hpp"
#include "picture/font.hpp"
#include "picture/resample.hpp"

namespace render {

namespace {
constexpr pixel_format drawable_formats[] = {pixel_format::rgba, pixel_format::bgra};
}  // namespace

std::span<const pixel_format> painter::formats() { return drawable_formats; }

fit fit_reference(const engine::scene_desc& scene, int width, int height) {
    float rw = scene.reference_size.x;
    const float rh = scene.reference_size.y;
    fit f;
    if (!(rw > 0.0f) || !(rh > 0.0f) || width <= 0 || height <= 0) return f;
    if (scene.landscape && width > height) {
        f.landscape = &*scene.landscape;
        f.middle_x = rw / 2.0f;
        rw *= scene.landscape->spread;
        f.landscape_middle_x = rw / 2.0f;
    }
    f.scale = std::min(static_cast<float>(width) / rw, static_cast<float>(height) / rh);
    f.offset_x = (static_cast<float>(width) - rw * f.scale) / 2.0f;
    f.offset_y = (static_cast<float>(height) - rh * f.scale) / 2.0f;
    return f;
}

rect place_on_canvas(const fit& f, float x, float y, float w, float h) {
    const double pw = static_cast<double>(w) * f.scale;
    const double ph = static_cast<double>(h) * f.scale;
    const double across = f.landscape
                              ? f.landscape_middle_x + (static_cast<double>(x) - f.middle_x) * f.landscape->spread
                              : static_cast<double>(x);
    const double cx = f.offset_x + across * f.scale;
    const double cy = f.offset_y + static_cast<double>(y) * f.scale;
    rect r;
    r.w = static_cast<int>(std::lround(pw));
    r.h = static_cast<int>(std::lround(ph));
    r.x = static_cast<int>(std::lround(cx - r.w / 2.0));
    r.y = static_cast<int>(std::lround(cy - r.h / 2.0));
    return r;
}

namespace {

// A scene's backdrop on a canvas it does not cover (a canvas of another shape than the reference
// area, wider or taller than the picture reaches): the part of drawn rectangle `r` on the canvas
// is continued to the canvas's edges by repeating its outermost columns, then rows. The picture
// itself stays where it is, in line with what is drawn on it.
void continue_to_edges(const rect& r, const canvas_view& c) {
    const int x0 = std::max(r.x, 0);
    const int y0 = std::max(r.y, 0);
    const int x1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{r.x} + r.w, c.width));
    const int y1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{r.y} + r.h, c.height));
    if (x0 >= x1 || y0 >= y1) return;
    if (x0 > 0 || x1 < c.width)
        for (int y = y0; y < y1; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(c.row(y));
            std::fill(row, row + x0, row[x0]);
            std::fill(row + x1, row + c.width, row[x1 - 1]);
        }
    const std::size_t bytes = static_cast<std::size_t>(c.width) * 4;
    for (int y = 0; y < y0; ++y) std::memcpy(c.row(y), c.row(y0), bytes);
    for (int y = y1; y < c.height; ++y) std::memcpy(c.row(y), c.row(y1 - 1), bytes);
}

// Tint channel as shown (engine::shown_channel), as a byte.
std::uint8_t shown(float v) { return static_cast<std::uint8_t>(std::lround(engine::shown_channel(v) * 255.0f)); }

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

// Whether a drawn rectangle can be drawn (finite, not empty, within int range with room).
bool drawable(const rect& r, double w, double h) {
    constexpr double limit = 1 << 20;
    return std::isfinite(w) && std::isfinite(h) && w >= 0.5 && h >= 0.5 && w <= limit && h <= limit &&
           r.x > -(1 << 24) && r.x < (1 << 24) && r.y > -(1 << 24) && r.y < (1 << 24);
}

// The part of drawn rectangle `full` (relative to it) to make a texture of: all of it, or only
// what lies on a cw x ch canvas when it is larger than the canvas, so a huge scale costs no more
// memory than the canvas. False when none of it is on the canvas.
bool part_to_draw(const rect& full, int cw, int ch, rect& part) {
    const int x0 = std::max(full.x, 0);
    const int y0 = std::max(full.y, 0);
    const int x1 = std::min(full.x + full.w, cw);
    const int y1 = std::min(full.y + full.h, ch);
    if (x1 <= x0 || y1 <= y0) return false;
    if (full.w <= cw && full.h <= ch)
        part = {0, 0, full.w, full.h};  // clipped as drawn; one picture serves it anywhere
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
    rect part;  // all of it, or the part on the canvas of a sprite larger than it
    friend bool operator==(const scaled_key& a, const scaled_key& b) {
        return a.sprite == b.sprite && a.w == b.w && a.h == b.h && a.turned == b.turned && a.part == b.part;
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

// Where a sprite's pixels land on the canvas: columns sx.. and rows sy.. of its scaled picture,
// drawn from canvas pixel (dx, dy) on, n wide and rows high.
struct sprite_span {
    const scaled_sprite* picture = nullptr;
    int dx = 0, dy = 0, n = 0, rows = 0, sx = 0, sy = 0;
};

// Lays the span's rows on the canvas: copied where `copy` (an opaque picture at full strength
// covers what is under it), else added (a glow) or blended over, tinted by `t`.
void lay_rows(const sprite_span& at, bool copy, const detail::tint_factors& t, int alpha_byte, const canvas_view& c) {
    const scaled_sprite& sc = *at.picture;
    for (int y = 0; y < at.rows; ++y) {
        std::uint8_t* d = c.row(at.dy + y) + at.dx * 4;
        const std::uint8_t* from = sc.pixels.data() + (static_cast<std::size_t>(at.sy + y) * sc.w + at.sx) * 4;
        if (copy)
            std::memcpy(d, from, static_cast<std::size_t>(at.n) * 4);
        else if (sc.look.glows)
            detail::add_span(d, from, at.n, t, alpha_byte);
        else
            detail::over_span(d, from, at.n, t, alpha_byte);
    }
}

// A button's picture at one drawn size (or the part of it on the canvas), straight alpha in the
// canvas's byte order.
struct button_picture {
    const engine::scene_desc* desc;
    std::uint32_t object;
    int w;
    int h;
    rect part;
    button_state state;
    canvas pixels;
};

}  // namespace

struct painter::impl {
    std::vector<scene_plan> plans;  // one per scene description seen
    std::unordered_map<engine::sprite, sprite_look> looks;

    // What is made for the current canvas size and format; all of it goes when those change.
    int target_w = 0;
    int target_h = 0;
    pixel_format target_format = pixel_format::rgba;
    int byte_of[4] = {0, 1, 2, 3};  // bytes of red, green, blue, alpha in a pixel
    detail::bounded_cache<scaled_key, scaled_sprite, scaled_hash> scaled{
        detail::max_resized_bytes};  // held to a byte allowance
    std::vector<button_picture> buttons;
    std::vector<std::uint8_t> scratch;  // resized straight pixels, before premultiplying

    detail::label_font fonts;
    std::shared_ptr<engine::sprite_store> store;  // the build's, for decoding larger copies when wanted

    impl(std::filesystem::path font_file, std::shared_ptr<engine::sprite_store> sprites)
        : fonts(font_file.empty() ? detail::default_font_file() : std::move(font_file)), store(std::move(sprites)) {}

    // Keeps every prepared picture for a canvas of this size and format; drops them on a change.
    void bind(const canvas_view& c) {
        if (c.width <= 0 || c.height <= 0 || !c.pixels || c.stride < static_cast<std::ptrdiff_t>(c.width) * 4)
            throw std::runtime_error("cannot draw on a canvas of " + std::to_string(c.width) + "x" +
                                     std::to_string(c.height) + " pixels, " + std::to_string(c.stride) +
                                     " bytes a row");
        if (std::find(std::begin(drawable_formats), std::end(drawable_formats), c.format) == std::end(drawable_formats))
            throw std::runtime_error("cannot draw on a canvas of that pixel format");
        if (c.width == target_w && c.height == target_h && c.format == target_format) return;
        scaled.clear();
        scaled.set_max_bytes(detail::resized_bytes_for(c.width, c.height));
        detail::allow_shared_resizes(detail::resized_bytes_for(c.width, c.height));
        buttons.clear();
        const channel_bytes b = bytes_of(c.format);
        byte_of[0] = b.red;
        byte_of[1] = b.green;
        byte_of[2] = b.blue;
        byte_of[3] = b.alpha;
        target_w = c.width;
        target_h = c.height;
        target_format = c.format;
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

    // What to resize from for drawing `sp` w x h: the smallest of it and its larger copies that is
    // at least that large, else the largest. A copy is decoded the first time it is wanted; one
    // whose pixels cannot be read is passed over.
    const engine::sprite_asset& sharpest_for(engine::sprite sp, int w, int h) const {
        const engine::sprite_asset* from = sp;
        for (const engine::sprite_asset* c : sp->larger) {
            if (from->width >= w && from->height >= h) break;
            if (c->width > from->width && c->height > from->height && store->decode(*c) &&
                c->rgba.size() == static_cast<std::size_t>(c->width) * c->height * 4)
                from = c;
        }
        return *from;
    }

    // The sprite resized to w x h (turned by half a turn for a negative scale), made on first use.
    const scaled_sprite* sprite_pixels(engine::sprite sp, int w, int h, bool turned, const rect& part) {
        const scaled_key key{sp, w, h, turned, part};
        if (const scaled_sprite* held = scaled.find(key)) return held;
        if (sp->width <= 0 || sp->height <= 0 ||
            sp->rgba.size() != static_cast<std::size_t>(sp->width) * sp->height * 4)
            return nullptr;
        scratch.resize(static_cast<std::size_t>(part.w) * part.h * 4);
        detail::resample(sharpest_for(sp, w, h), w, h, turned, part, scratch.data(), part.w * 4);
        scaled_sprite sc{std::vector<std::uint8_t>(scratch.size()), part.w, part.h, look_of(sp)};
        for (std::size_t p = 0; p < scratch.size(); p += 4) {
            const unsigned a = scratch[p + 3];
            for (int c = 0; c < 3; ++c)
                sc.pixels[p + byte_of[c]] = static_cast<std::uint8_t>((scratch[p + c] * a + 127) / 255);
            sc.pixels[p + byte_of[3]] = static_cast<std::uint8_t>(a);
        }
        const std::size_t bytes = sc.pixels.size();
        return &scaled.insert(key, std::move(sc), bytes);
    }

    // The picture of a button drawn w x h, or of its part `part` when it is larger than the canvas.
    const canvas& button_pixels(const engine::scene_desc& desc, std::uint32_t object, const engine::button& b, int w,
                                int h, const rect& part, button_state state) {
        for (const button_picture& bp : buttons)
            if (bp.desc == &desc && bp.object == object && bp.w == w && bp.h == h && bp.part == part &&
                bp.state == state)
                return bp.pixels;
        canvas img = detail::make_button_image(w, h, b.label, fonts, part, state);
        if (target_format != img.format()) img = converted(img, target_format);
        buttons.push_back({&desc, object, w, h, part, state, std::move(img)});
        return buttons.back().pixels;
    }

    void clear(const engine::scene& s, const canvas_view& c) const;
    bool place_sprite(const engine::scene_object& o, const engine::sprite& sp, const fit& f, const canvas_view& c,
                      sprite_span& at);
    bool draw_sprites(const engine::scene& s, const scene_plan& plan, const fit& f, const canvas_view& c);
    void draw_buttons(const engine::scene& s, const scene_plan& plan, const fit& f, const canvas_view& c,
                      const pointer_state& pointer);
};

// Fills the canvas with the scene's background colour, opaque.
void painter::impl::clear(const engine::scene& s, const canvas_view& c) const {
    const engine::color& bg = s.desc().background;
    std::uint8_t px[4];
    px[byte_of[0]] = shown(bg.r);
    px[byte_of[1]] = shown(bg.g);
    px[byte_of[2]] = shown(bg.b);
    px[byte_of[3]] = 255;
    std::uint32_t word;
    std::memcpy(&word, px, 4);
    for (int y = 0; y < c.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(c.row(y));
        std::fill(row, row + c.width, word);
    }
}

// Where `sp`, drawn for `o`, lands on the canvas, its picture resized on first use; false when
// nothing of it is shown there.
bool painter::impl::place_sprite(const engine::scene_object& o, const engine::sprite& sp, const fit& f,
                                 const canvas_view& c, sprite_span& at) {
    const float scale = std::abs(o.scale());
    const double w = static_cast<double>(sp->width) * scale * f.scale;
    const double h = static_cast<double>(sp->height) * scale * f.scale;
    const rect full = place_on_canvas(f, o.position().x, o.position().y, sp->width * scale, sp->height * scale);
    if (!drawable(full, w, h) || !std::isfinite(o.position().x) || !std::isfinite(o.position().y)) return false;
    if (full.w <= 0 || full.h <= 0) return false;
    rect part;
    if (!part_to_draw(full, c.width, c.height, part)) return false;
    at.picture = sprite_pixels(sp, full.w, full.h, o.scale() < 0.0f, part);
    if (!at.picture) return false;
    const int px0 = full.x + part.x;
    const int py0 = full.y + part.y;
    at.dx = std::max(px0, 0);
    at.dy = std::max(py0, 0);
    at.n = std::min(px0 + at.picture->w, c.width) - at.dx;
    at.rows = std::min(py0 + at.picture->h, c.height) - at.dy;
    at.sx = at.dx - px0;
    at.sy = at.dy - py0;
    return at.n > 0 && at.rows > 0;
}

// Draws every shown sprite in draw order. The background is cleared to first, unless the first
// sprite is an opaque picture that covers the whole canvas (a backdrop): then the clear would only
// be painted over. Returns whether the canvas was cleared or covered.
bool painter::impl::draw_sprites(const engine::scene& s, const scene_plan& plan, const fit& f, const canvas_view& c) {
    const auto& objects = s.objects();
    const std::size_t backdrop = s.desc().backdrop.value_or(objects.size());
    bool cleared = false;
    for (std::uint32_t i : plan.sprites) {
        const engine::scene_object& o = objects[i];
        if (!o.active()) continue;
        const engine::sprite_renderer* r = o.sprite_renderer();
        const bool own_backdrop = i == backdrop && f.landscape && f.landscape->backdrop;
        const engine::sprite sp = own_backdrop ? f.landscape->backdrop : r->sprite();
        if (!sp) continue;
        const engine::color& tint = r->tint();
        const std::uint8_t alpha = shown(tint.a);
        if (alpha == 0) continue;
        sprite_span at;
        if (!place_sprite(o, sp, f, c, at)) continue;
        const std::uint8_t red = shown(tint.r);
        const std::uint8_t green = shown(tint.g);
        const std::uint8_t blue = shown(tint.b);
        const bool copy = at.picture->look.opaque && (alpha & red & green & blue) == 255;
        const bool covers = at.dx == 0 && at.dy == 0 && at.n == c.width && at.rows == c.height;
        if (!cleared) {
            if (!(copy && covers)) clear(s, c);
            cleared = true;
        }
        lay_rows(at, copy, detail::make_tint_factors(red, green, blue, alpha, byte_of), byte_of[3], c);
        if (i == backdrop && !covers) continue_to_edges({at.dx, at.dy, at.n, at.rows}, c);
    }
    return cleared;
}

// Lays every active object's button over the picture, in file order.
void painter::impl::draw_buttons(const engine::scene& s, const scene_plan& plan, const fit& f, const canvas_view& c,
                                 const pointer_state& pointer) {
    const auto& objects = s.objects();
    for (std::uint32_t i : plan.buttons) {
        const engine::scene_object& o = objects[i];
        if (!o.active()) continue;
        const engine::button& b = *o.button();
        const rect full = place_on_canvas(f, o.position().x, o.position().y, b.size.x, b.size.y);
        if (!drawable(full, static_cast<double>(b.size.x) * f.scale, static_cast<double>(b.size.y) * f.scale)) continue;
        if (full.w <= 0 || full.h <= 0) continue;
        rect part;
        if (!part_to_draw(full, c.width, c.height, part)) continue;
        const button_state state = &o == pointer.pressed ? button_state::pressed
                                   : &o == pointer.hover ? button_state::hover
                                                         : button_state::idle;
        const canvas& pic = button_pixels(s.desc(), i, b, full.w, full.h, part, state);
        // The picture's top-left lands on (px0, py0); only what lies on the canvas is drawn.
        const int px0 = full.x + part.x;
        const int py0 = full.y + part.y;
        const int dx = std::max(px0, 0);
        const int dy = std::max(py0, 0);
        const int n = std::min(px0 + pic.width(), c.width) - dx;
        const int rows = std::min(py0 + pic.height(), c.height) - dy;
        if (n <= 0 || rows <= 0) continue;
        for (int y = 0; y < rows; ++y)
            detail::over_straight_span(c.row(dy + y) + dx * 4,
                                       pic.pixels() + (dy - py0 + y) * pic.stride() + (dx - px0) * 4, n, byte_of[3]);
    }
}

painter::painter(const engine::build& b, std::filesystem::path font_file)
    : impl_(std::make_unique<impl>(std::move(font_file), b.sprites)) {
    b.sprites->decode_all();  // checked at load; decoded now that they will be drawn
    // Blend modes are a property of the picture; decide them for every sprite of the build now
    // (a scene may name a larger copy of another sprite itself: that one is decoded too).
    for (const engine::scene_desc& d : b.scenes) {
        for (const engine::object_desc& o : d.objects)
            if (o.renderer && o.renderer->sprite && b.sprites->decode(*o.renderer->sprite))
                impl_->look_of(o.renderer->sprite);
        if (d.landscape && d.landscape->backdrop) impl_->look_of(d.landscape->backdrop);
    }
}

painter::~painter() = default;

void painter::draw(const engine::scene& s, const canvas_view& target, const pointer_state& pointer) {
    impl& m = *impl_;
    m.bind(target);
    const scene_plan& plan = m.plan_for(s);
    const fit f = fit_reference(s.desc(), target.width, target.height);
    if (!m.draw_sprites(s, plan, f, target)) m.clear(s, target);
    if (buttons_shown_) m.draw_buttons(s, plan, f, target, pointer);
}

const engine::scene_object* painter::button_at(const engine::scene& s, int width, int height, int x, int y) const {
    const auto& objects = s.objects();
    // The last button drawn is on top, so it takes the click.
    for (std::size_t k = objects.size(); k-- > 0;) {
        const engine::scene_object& o = objects[k];
        if (!o.active() || !o.button()) continue;
        const rect r = button_rect(s, o, width, height);
        if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) return &o;
    }
    return nullptr;
}

rect painter::button_rect(const engine::scene& s, const engine::scene_object& o, int width, int height) {
    const fit f = fit_reference(s.desc(), width, height);
    const engine::vec2 size = o.button() ? o.button()->size : engine::vec2{};
    return place_on_canvas(f, o.position().x, o.position().y, size.x, size.y);
}

}  // namespace render
