// The timeline picture: recording every chain's lights and phase frame by frame, and drawing the
// bands, phase strips, labels, time axis and legend onto one canvas. Long runs wrap into strips.
#include "outputs/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "picture/blend.hpp"
#include "picture/font.hpp"

namespace render {
namespace {

// Builds up one band per light chain as frames are recorded, then paints all the bands as a single
// picture. record is called once per frame and appends one column of light alphas and one phase to
// each band, padding where a chain was not running. Drawing starts from measure, which derives a
// layout from the frame count and the bands; cell uses the same layout, so its rectangles match
// the painted ones. The title, bands and axis are then painted strip by strip through fill and the
// text pen. Columns count from 0, and frame numbers are the first recorded number plus the column.
// NaN marks an alpha that could not be read.
constexpr float missing = std::numeric_limits<float>::quiet_NaN();

// A chain's phase as its component reports it: 1 forward .. 4 odd flash, 0 none.
chain_phase phase_of(int cycle_phase) {
    static constexpr chain_phase phases[] = {chain_phase::none, chain_phase::forward, chain_phase::backward,
                                             chain_phase::even_flash, chain_phase::odd_flash};
    // Out-of-range values become none, not absent: absent is kept for frames in which the chain
    // was not recorded, and draw_band treats the two differently.
    return cycle_phase >= 0 && cycle_phase <= 4 ? phases[cycle_phase] : chain_phase::none;
}

// A missing object and an object without a sprite renderer both give NaN, so neither can be
// mistaken for a light that is fully dark at alpha 0.
float shown_alpha(const engine::scene_object* o) {
    if (!o) return missing;
    const engine::sprite_renderer* r = o->sprite_renderer();
    if (!r) return missing;
    return engine::shown_channel(r->tint().a);
}

struct rgb {
    std::uint8_t r, g, b;
};

// Alpha 0 dark blue, through red and amber, to warm white at 1.
rgb ramp(float a) {
    static constexpr rgb stops[] = {{14, 16, 32}, {110, 30, 64}, {232, 120, 36}, {255, 240, 196}};
    // Three segments join the four stops. For a = 0.5, t is 1.5, so i = 1 and f = 0.5, giving
    // {171, 75, 50}, halfway between the second and third stops. NaN passes through clamp and must
    // not reach the int conversion, so callers test for it first.
    const float t = std::clamp(a, 0.0f, 1.0f) * 3.0f;
    // The cap at 2 keeps i + 1 inside the table: at a = 1, t is 3, and the last segment is used
    // with f = 1.
    const int i = std::min(2, static_cast<int>(t));
    const float f = t - static_cast<float>(i);
    const auto mix = [&](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * f));
    };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

rgb phase_color(chain_phase p) {
    switch (p) {
        case chain_phase::forward:
            return {70, 160, 255};
        case chain_phase::backward:
            return {70, 215, 130};
        case chain_phase::even_flash:
            return {245, 100, 200};
        case chain_phase::odd_flash:
            return {240, 215, 60};
        case chain_phase::none:
            return {120, 120, 130};
        case chain_phase::absent:
            // Leaves the switch for the dark colour below, which also serves a value outside the
            // enumeration.
            break;
    }
    return {34, 34, 44};
}

constexpr rgb background{24, 24, 32};
constexpr rgb text_bright{228, 228, 236};
constexpr rgb text_dim{150, 150, 165};
constexpr rgb missing_color{70, 70, 78};

// Fills a rectangle of the RGBA canvas `s` with opaque colour `c`, clipped to the canvas.
void fill(const canvas& s, int x, int y, int w, int h, rgb c) {
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    // The right and bottom edges are exclusive. With x = -3 and w = 5, x0 is 0 and x1 is 2, so two
    // columns are painted; a negative size or a rectangle wholly outside paints nothing.
    const int x1 = std::min(x + std::max(w, 0), s.width());
    const int y1 = std::min(y + std::max(h, 0), s.height());
    const std::uint8_t px[4] = {c.r, c.g, c.b, 255};
    const canvas_view v = s.view();
    for (int yy = y0; yy < y1; ++yy) {
        std::uint8_t* row = v.row(yy);
        for (int xx = x0; xx < x1; ++xx) std::memcpy(row + xx * 4, px, 4);
    }
}

}  // namespace

namespace detail {

// Text drawing with the shipped label face, at three sizes; nothing without a font (said once).
class timeline_pen {
public:
    timeline_pen() : font_(detail::default_font_file()) {}

    // draw takes an index into this table (0 to 2), not a pixel size.
    static constexpr int sizes[3] = {11, 13, 16};  // small, label, title

    // Draws `text` with its top-left (or top-right when right_align) at (x, y), cut to
    // `max_width` when that is set; returns the width drawn.
    int draw(const canvas& target, int size, const std::string& text, int x, int y, rgb c, bool right_align = false,
             int max_width = 0) const {
        if (text.empty()) return 0;
        const detail::text_mask m = font_.draw(text, sizes[size]);
        if (m.width <= 0) return 0;
        // The cut drops columns from the right end of the text, for right-aligned text too, where
        // x is the edge just past the last column drawn.
        const int w = max_width > 0 ? std::min(m.width, max_width) : m.width;
        const int left = right_align ? x - w : x;
        const canvas_view v = target.view();
        for (int ty = 0; ty < m.height; ++ty) {
            const int cy = y + ty;
            if (cy < 0 || cy >= v.height) continue;
            for (int tx = 0; tx < w; ++tx) {
                const int cx = left + tx;
                if (cx < 0 || cx >= v.width) continue;
                // The glyph mask's value becomes the ink's alpha, so the edges of letters blend
                // with whatever was painted before. Text therefore has to be drawn after the fills
                // beneath it.
                const std::uint8_t ink[4] = {c.r, c.g, c.b, m.at(tx, ty)};
                detail::over_straight_span(v.row(cy) + cx * 4, ink, 1, 3);
            }
        }
        // This is the width after the max_width cut but before clipping to the canvas. The legend
        // advances by it, so an early return of 0 simply closes up the layout.
        return w;
    }

private:
    // Mutable so that draw can stay const and the drawing methods can take the pen by const
    // reference.
    mutable detail::label_font font_;
};

}  // namespace detail

// ---- recording -----------------------------------------------------------------------------

void timeline::record(engine::scene& s, std::int64_t frame) {
    // Only the first call's number is kept. Later columns are labelled by counting on from it, so
    // the frames must be recorded consecutively and in order for the axis to be right.
    if (frames_ == 0) first_frame_ = frame;
    const std::int64_t column = frames_++;
    std::size_t oi = 0;
    for (engine::scene_object& o : s.objects()) {
        std::size_t ci = 0;
        for (const auto& c : o.components()) {
            const engine::component_type& type = c->type();
            // Counted before any component is skipped, so the key holds the component's real
            // position in its object. Bands are matched across frames by position, not by name,
            // which relies on that order staying the same.
            const std::size_t this_component = ci++;
            if (!type.cycle_phase || !type.describe_needs) continue;
            const auto key = std::make_tuple(s.build_index(), oi, this_component);
            auto at = index_.find(key);
            if (at == index_.end()) {
                engine::scene_needs needs;
                type.describe_needs(*c, needs);  // a string's lights follow from its stored values
                // A chain without lights gets no band, so every later band has at least one row;
                // its needs are asked for again on the next frame.
                if (needs.objects_with_renderer.empty()) continue;
                band b;
                b.object = o.name();
                b.type = type.name;
                b.scene = s.desc().path;
                b.lights = std::move(needs.objects_with_renderer);
                // A chain first seen late is filled in for the columns it missed. At column 3 with
                // 2 lights it starts with 6 NaN alphas and 3 absent phases; this frame's values
                // then bring it to 8 and 4.
                b.alpha.assign(static_cast<std::size_t>(column) * b.lights.size(), missing);
                b.phases.assign(static_cast<std::size_t>(column), chain_phase::absent);
                bands_.push_back(std::move(b));
                // The map holds an index rather than a pointer because bands_ may move its
                // elements when it grows.
                at = index_.emplace(key, bands_.size() - 1).first;
            }
            band& b = bands_[at->second];
            if (b.phases.size() > static_cast<std::size_t>(column)) continue;  // a second copy this frame
            // The list of lights is fixed when the band is made, but each object is looked up anew
            // every frame. One that has gone adds NaN instead of shortening the column, which
            // would shift all later values.
            for (const std::string& name : b.lights) b.alpha.push_back(shown_alpha(s.find(name)));
            b.phases.push_back(phase_of(type.cycle_phase(*c)));
        }
        ++oi;
    }
    // Afterwards each band holds frames_ phases and frames_ times its light count of alphas. One
    // push_back is enough because a band can lag by no more than the current frame.
    for (band& b : bands_)  // chains of scenes not running in this frame
        if (b.phases.size() < static_cast<std::size_t>(frames_)) {
            b.alpha.resize(static_cast<std::size_t>(frames_) * b.lights.size(), missing);
            b.phases.push_back(chain_phase::absent);
        }
}

// Alphas are stored column by column, all lights of one frame together: with 30 lights, light 5 of
// column 2 is at 2 * 30 + 5 = 65. Indices are not checked, so they must lie within what was
// recorded.
float timeline::alpha(std::size_t band, int light, std::int64_t column) const {
    const auto& b = bands_[band];
    return b.alpha[static_cast<std::size_t>(column) * b.lights.size() + static_cast<std::size_t>(light)];
}

chain_phase timeline::phase(std::size_t band, std::int64_t column) const {
    return bands_[band].phases[static_cast<std::size_t>(column)];
}

// ---- layout --------------------------------------------------------------------------------

struct timeline::layout {
    static constexpr int margin = 14;
    static constexpr int header = 64;  // title and legend
    static constexpr int label_width = 196;
    static constexpr int tick_height = 7;  // phase change marks above the phase strip
    static constexpr int phase_height = 6;
    static constexpr int phase_gap = 2;
    static constexpr int band_gap = 22;
    static constexpr int axis_height = 30;
    static constexpr int strip_gap = 18;

    int column_width = 1;
    std::int64_t strip_frames = 1;  // columns per strip; long runs wrap
    std::int64_t strips = 1;
    std::vector<int> row_height;  // per band
    std::vector<int> band_top;    // within a strip, from the strip's top
    int strip_height = 0;
    int width = 0, height = 0;

    int data_left() const { return margin + label_width; }
    // Also accepts the strip count itself, giving the place where one more strip would start;
    // measure takes the picture's height from that.
    int strip_top(std::int64_t strip) const { return header + static_cast<int>(strip) * (strip_height + strip_gap); }
};

timeline::layout timeline::measure() const {
    layout l;
    // At least one frame is assumed, so an empty timeline still has a strip and the divisions
    // below never divide by zero.
    const std::int64_t n = std::max<std::int64_t>(frames_, 1);
    // Up to 1500 frames stay on one strip; beyond that, strips hold 1000 each. 2500 frames give
    // (2500 + 999) / 1000 = 3 strips, the last half full.
    l.strip_frames = n <= 1500 ? n : 1000;
    l.strips = (n + l.strip_frames - 1) / l.strip_frames;
    // Short runs get wider columns: 300 frames get 4 pixels each, 600 get 2. At 1500 the division
    // gives 0, which the clamp raises to 1.
    l.column_width = static_cast<int>(std::clamp<std::int64_t>(1200 / l.strip_frames, 1, 4));
    // Starts below zero height so that the first band's phase change marks, which rise above its
    // phase strip, have room.
    int y = layout::tick_height;
    for (const band& b : bands_) {
        const int lights = static_cast<int>(b.lights.size());
        const int row = lights <= 50 ? 4 : (lights <= 100 ? 2 : 1);
        l.row_height.push_back(row);
        l.band_top.push_back(y);
        // The minimum of 56 pixels leaves room for the four label lines beside a band with few
        // lights, the last of which starts 42 pixels down.
        y += layout::phase_height + layout::phase_gap + std::max(row * lights, 56) + layout::band_gap;
    }
    // The gap after the last band is taken off again, and the axis takes its place.
    l.strip_height = y - layout::band_gap + layout::axis_height;
    l.width = l.data_left() + static_cast<int>(l.strip_frames) * l.column_width + 3 * layout::margin;
    l.width = std::max(l.width, 760);  // room for the legend
    l.height = l.strip_top(l.strips) - layout::strip_gap + layout::margin;
    return l;
}

// Repeats the arithmetic of draw_band, so a change to the placing there must be made here too.
// With 2500 frames, column 1234 falls in strip 1 at x = 210 + 234 = 444.
rect timeline::cell(std::size_t band, int light, std::int64_t column) const {
    const layout l = measure();
    const std::int64_t strip = column / l.strip_frames;
    const int x = l.data_left() + static_cast<int>(column % l.strip_frames) * l.column_width;
    const int y =
        l.strip_top(strip) + l.band_top[band] + layout::phase_height + layout::phase_gap + light * l.row_height[band];
    return {x, y, l.column_width, l.row_height[band]};
}

// ---- drawing -------------------------------------------------------------------------------

canvas timeline::draw() const {
    const layout l = measure();
    canvas pic(l.width, l.height);
    fill(pic, 0, 0, l.width, l.height, background);
    const detail::timeline_pen pen;
    // Runs before the bands because its result decides whether each band also names its scene.
    const bool several_scenes = draw_title_and_legend(pic, pen);
    for (std::int64_t strip = 0; strip < l.strips; ++strip) {
        for (std::size_t bi = 0; bi < bands_.size(); ++bi) draw_band(pic, pen, l, bi, strip, several_scenes);
        draw_axis(pic, pen, l, strip);
    }
    return pic;
}

bool timeline::draw_title_and_legend(const canvas& s, const detail::timeline_pen& pen) const {
    std::string scenes;
    bool several_scenes = false;
    for (const band& b : bands_)
        if (scenes.find(b.scene) == std::string::npos) {
            // Read before the name is appended, so it stays false for the first scene and turns
            // true when another follows.
            several_scenes = !scenes.empty();
            scenes += (scenes.empty() ? "" : ", ") + b.scene;
        }
    const std::int64_t last_frame = first_frame_ + std::max<std::int64_t>(frames_, 1) - 1;
    pen.draw(s, 2,
             "lightshow timeline   " + (scenes.empty() ? std::string("no light chains") : scenes) + "   frames " +
                 std::to_string(first_frame_) + " to " + std::to_string(last_frame),
             layout::margin, 10, text_bright);
    int x = layout::margin;
    const int ly = 38;
    static constexpr std::pair<chain_phase, const char*> legend[] = {{chain_phase::forward, "forward"},
                                                                     {chain_phase::backward, "backward"},
                                                                     {chain_phase::even_flash, "even flash"},
                                                                     {chain_phase::odd_flash, "odd flash"}};
    for (const auto& [p, name] : legend) {
        fill(s, x, ly + 3, 12, 10, phase_color(p));
        x += 18;
        x += pen.draw(s, 1, name, x, ly, text_bright) + 16;
    }
    x += 10;
    x += pen.draw(s, 1, "light alpha 0", x, ly, text_dim) + 6;
    // Dividing by 79 makes the last of the 80 columns reach exactly alpha 1.
    for (int i = 0; i < 80; ++i) fill(s, x + i, ly + 3, 1, 10, ramp(static_cast<float>(i) / 79.0f));
    x += 86;
    x += pen.draw(s, 1, "1", x, ly, text_dim) + 16;
    fill(s, x, ly + 3, 12, 10, missing_color);
    pen.draw(s, 1, "missing light", x + 18, ly, text_dim);
    return several_scenes;
}

void timeline::draw_band(const canvas& s, const detail::timeline_pen& pen, const layout& l, std::size_t bi,
                         std::int64_t strip, bool several_scenes) const {
    const std::int64_t c0 = strip * l.strip_frames;
    // The last strip may be only partly filled, so its end is limited by the recorded frames.
    const std::int64_t c1 = std::min<std::int64_t>(frames_, c0 + l.strip_frames);
    const band& b = bands_[bi];
    const int band_top = l.strip_top(strip) + l.band_top[bi];
    const int rows_top = band_top + layout::phase_height + layout::phase_gap;
    const int lights = static_cast<int>(b.lights.size());
    const int row = l.row_height[bi];

    // Cutting the text 40 pixels short of the label column keeps it clear of the light numbers,
    // which are right-aligned against the data.
    pen.draw(s, 1, b.object, layout::margin, rows_top - 2, text_bright, false, layout::label_width - 40);
    pen.draw(s, 0, b.type, layout::margin, rows_top + 14, text_dim, false, layout::label_width - 40);
    pen.draw(s, 0, std::to_string(lights) + " lights", layout::margin, rows_top + 28, text_dim);
    if (several_scenes)
        pen.draw(s, 0, b.scene, layout::margin, rows_top + 42, text_dim, false, layout::label_width - 40);
    pen.draw(s, 0, "0", l.data_left() - 6, rows_top - 4, text_dim, true);
    pen.draw(s, 0, std::to_string(lights - 1), l.data_left() - 6, rows_top + lights * row - 10, text_dim, true);

    for (std::int64_t c = c0; c < c1; ++c) {
        const int cx = l.data_left() + static_cast<int>(c - c0) * l.column_width;
        const chain_phase p = b.phases[static_cast<std::size_t>(c)];
        fill(s, cx, band_top, l.column_width, layout::phase_height, phase_color(p));
        // The comparison reaches back into the previous strip, so a wrap alone makes no mark. A
        // chain that starts after an absent stretch is marked; one that stops is not, nor is the
        // very first column.
        if (c > 0 && p != chain_phase::absent && p != b.phases[static_cast<std::size_t>(c - 1)])
            fill(s, cx, band_top - layout::tick_height, 1, layout::tick_height + layout::phase_height, phase_color(p));
        for (int k = 0; k < lights; ++k) {
            // NaN has two meanings, told apart by the phase: in an absent column the cell stays
            // background, while in a recorded one it takes the grey of a missing light.
            const float a = alpha(bi, k, c);
            fill(s, cx, rows_top + k * row, l.column_width, row,
                 std::isnan(a) ? (p == chain_phase::absent ? background : missing_color) : ramp(a));
        }
    }
}

// Frame numbers of the show under the strip's last band, at the smallest round step that keeps
// them at least 56 pixels apart.
void timeline::draw_axis(const canvas& s, const detail::timeline_pen& pen, const layout& l, std::int64_t strip) const {
    std::int64_t step = 1;
    // Tries 1, 2, 5, 10, 20, 50 and so on, in rising order, so the first fit is the smallest.
    // Columns 4 pixels wide give step 20 (80 pixels, where 10 gives only 40); columns 1 pixel wide
    // give 100. The loop ends because a column is at least 1 pixel wide.
    for (std::int64_t m = 1;; m *= 10) {
        if (m * l.column_width >= 56) {
            step = m;
            break;
        }
        if (2 * m * l.column_width >= 56) {
            step = 2 * m;
            break;
        }
        if (5 * m * l.column_width >= 56) {
            step = 5 * m;
            break;
        }
    }
    const std::int64_t c0 = strip * l.strip_frames;
    const std::int64_t c1 = std::min<std::int64_t>(frames_, c0 + l.strip_frames);
    const int axis = l.strip_top(strip) + l.strip_height - layout::axis_height + 4;
    fill(s, l.data_left(), axis, static_cast<int>(c1 - c0) * l.column_width, 1, text_dim);
    pen.draw(s, 0, "frame", l.data_left() - 6, axis + 6, text_dim, true);
    for (std::int64_t c = c0; c < c1; ++c) {
        const std::int64_t frame = first_frame_ + c;
        // Ticks fall on multiples of the frame number, not of the column: a run starting at frame
        // 7 with step 20 has its first tick at column 13.
        if (frame % step != 0) continue;
        const int cx = l.data_left() + static_cast<int>(c - c0) * l.column_width;
        fill(s, cx, axis, 1, 5, text_dim);
        const std::string label = std::to_string(frame);
        // Moves the label left by 3 pixels per digit to roughly centre it on the tick without
        // measuring the text.
        pen.draw(s, 0, label, cx - 3 * static_cast<int>(label.size()), axis + 7, text_dim);
    }
}

}  // namespace render
