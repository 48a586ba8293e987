// Paths of light strings: sampling a smooth curve, spacing lights by length and drawing the wire.
// Double precision throughout; positions become 32-bit floats only when they are stored.
#include "string_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace engine::detail {
namespace {

constexpr int samples_per_span = 32;  // fine enough that a curve's length is true to a tenth of a unit

struct point {
    double x, y;
};

point at(const vec2& v) { return {v.x, v.y}; }

// A uniform Catmull-Rom span from p1 to p2 at t in [0, 1].
point catmull_rom(point p0, point p1, point p2, point p3, double t) {
    const double t2 = t * t, t3 = t2 * t;
    const auto f = [&](double a, double b, double c, double d) {
        return 0.5 *
               (2.0 * b + (-a + c) * t + (2.0 * a - 5.0 * b + 4.0 * c - d) * t2 + (-a + 3.0 * b - 3.0 * c + d) * t3);
    };
    return {f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y)};
}

double distance(point a, point b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

std::vector<vec2> path_line(const path_spec& p) {
    std::vector<vec2> line;
    const std::size_t n = p.points.size();
    if (!p.smooth) {
        line = p.points;
        if (p.closed) line.push_back(p.points.front());
        return line;
    }
    const std::size_t spans = p.closed ? n : n - 1;
    const auto pt = [&](std::ptrdiff_t i) {
        if (p.closed)
            return at(p.points[static_cast<std::size_t>((i + static_cast<std::ptrdiff_t>(n)) %
                                                        static_cast<std::ptrdiff_t>(n))]);
        return at(
            p.points[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n) - 1))]);
    };
    line.push_back(p.points.front());
    for (std::size_t s = 0; s < spans; ++s) {
        const auto i = static_cast<std::ptrdiff_t>(s);
        for (int j = 1; j <= samples_per_span; ++j) {
            const point q = catmull_rom(pt(i - 1), pt(i), pt(i + 1), pt(i + 2), double(j) / samples_per_span);
            line.push_back({static_cast<float>(q.x), static_cast<float>(q.y)});
        }
    }
    return line;
}

double line_length(const std::vector<vec2>& line) {
    double total = 0.0;
    for (std::size_t i = 1; i < line.size(); ++i) total += distance(at(line[i - 1]), at(line[i]));
    return total;
}

std::vector<vec2> spaced_along(const std::vector<vec2>& line, std::int32_t count, bool closed) {
    const double total = line_length(line);
    const double spacing = total / (closed ? count : count - 1);
    std::vector<vec2> out;
    out.reserve(static_cast<std::size_t>(count));
    std::size_t piece = 1;
    double before = 0.0;  // the length of the line up to the start of `piece`
    for (std::int32_t k = 0; k < count; ++k) {
        const double want = std::min(spacing * k, total);
        while (piece + 1 < line.size() && before + distance(at(line[piece - 1]), at(line[piece])) < want) {
            before += distance(at(line[piece - 1]), at(line[piece]));
            ++piece;
        }
        const point a = at(line[piece - 1]), b = at(line[piece]);
        const double len = distance(a, b);
        const double t = len > 0.0 ? std::clamp((want - before) / len, 0.0, 1.0) : 0.0;
        out.push_back({static_cast<float>(a.x + (b.x - a.x) * t), static_cast<float>(a.y + (b.y - a.y) * t)});
    }
    return out;
}

namespace {

// A wire's picture is drawn only when something is going to draw it, as sprites from files are
// decoded then: loading (a trace, a check) sizes it and places it, and its pixels wait. Until then
// the asset carries the line, width and colour packed in place of a file's bytes.
struct wire_plan {
    std::vector<vec2> line;
    float width = 0.0f;
    palette_colour colour;
};

std::string pack(const wire_plan& w) {
    std::string bytes(sizeof w.width + 3 + w.line.size() * sizeof(vec2), '\0');
    char* at = bytes.data();
    std::memcpy(at, &w.width, sizeof w.width);
    at += sizeof w.width;
    *at++ = static_cast<char>(w.colour.r), *at++ = static_cast<char>(w.colour.g), *at++ = static_cast<char>(w.colour.b);
    if (!w.line.empty()) std::memcpy(at, w.line.data(), w.line.size() * sizeof(vec2));
    return bytes;
}

wire_plan unpack(std::string_view bytes) {
    wire_plan w;
    std::memcpy(&w.width, bytes.data(), sizeof w.width);
    const char* at = bytes.data() + sizeof w.width;
    w.colour = {static_cast<std::uint8_t>(at[0]), static_cast<std::uint8_t>(at[1]), static_cast<std::uint8_t>(at[2])};
    at += 3;
    w.line.resize((bytes.size() - sizeof w.width - 3) / sizeof(vec2));
    if (!w.line.empty()) std::memcpy(w.line.data(), at, w.line.size() * sizeof(vec2));
    return w;
}

// Where the wire's picture lies in reference units and how large it is: the line's bounds, half
// the width and two pixels more on every side.
struct wire_frame {
    double left, top;
    int w, h;
};

wire_frame frame_of(const wire_plan& p) {
    const double half = p.width / 2.0;
    double x0 = p.line[0].x, x1 = x0, y0 = p.line[0].y, y1 = y0;
    for (const vec2& v : p.line) {
        x0 = std::min<double>(x0, v.x), x1 = std::max<double>(x1, v.x);
        y0 = std::min<double>(y0, v.y), y1 = std::max<double>(y1, v.y);
    }
    const double left = std::floor(x0 - half - 2.0), top = std::floor(y0 - half - 2.0);
    return {left, top, static_cast<int>(std::ceil(x1 + half + 2.0) - left),
            static_cast<int>(std::ceil(y1 + half + 2.0) - top)};
}

std::unique_ptr<sprite_asset> paint_wire(std::string_view bytes, const std::string& name, const std::string&,
                                         std::size_t) {
    const wire_plan plan = unpack(bytes);
    const wire_frame f = frame_of(plan);
    const double half = plan.width / 2.0;
    const int w = f.w, h = f.h;
    auto a = std::make_unique<sprite_asset>();
    a->path = name;
    a->width = w;
    a->height = h;
    a->rgba.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y)
        for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
            std::uint8_t* px = &a->rgba[(y * static_cast<std::size_t>(w) + x) * 4];
            px[0] = plan.colour.r, px[1] = plan.colour.g, px[2] = plan.colour.b;
        }
    // Each piece covers the pixels within half the width of it, anti-aliased over one pixel.
    const std::vector<vec2>& line = plan.line;
    const double left = f.left, top = f.top;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const point p{line[i - 1].x - left, line[i - 1].y - top}, q{line[i].x - left, line[i].y - top};
        const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
        const int bx0 = std::max(0, static_cast<int>(std::min(p.x, q.x) - half - 1.0));
        const int bx1 = std::min(w - 1, static_cast<int>(std::max(p.x, q.x) + half + 1.0));
        const int by0 = std::max(0, static_cast<int>(std::min(p.y, q.y) - half - 1.0));
        const int by1 = std::min(h - 1, static_cast<int>(std::max(p.y, q.y) + half + 1.0));
        for (int y = by0; y <= by1; ++y)
            for (int x = bx0; x <= bx1; ++x) {
                const double cx = x + 0.5 - p.x, cy = y + 0.5 - p.y;
                const double t = len2 > 0.0 ? std::clamp((cx * dx + cy * dy) / len2, 0.0, 1.0) : 0.0;
                const double d = std::hypot(cx - t * dx, cy - t * dy);
                const double cover = std::clamp(half + 0.5 - d, 0.0, 1.0);
                std::uint8_t& alpha =
                    a->rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) *
                                4 +
                            3];
                alpha = std::max(alpha, static_cast<std::uint8_t>(std::lround(cover * 255.0)));
            }
    }
    return a;
}

}  // namespace

std::unique_ptr<sprite_asset> draw_wire(const std::vector<vec2>& line, float width, palette_colour colour,
                                        std::string name, vec2& centre) {
    const wire_plan p{line, width, colour};
    const wire_frame f = frame_of(p);
    auto a = std::make_unique<sprite_asset>();
    a->path = std::move(name);
    a->width = f.w;
    a->height = f.h;
    a->png = pack(p);
    a->named_at = a->path;
    a->decode = paint_wire;
    centre = {static_cast<float>(f.left + f.w / 2.0), static_cast<float>(f.top + f.h / 2.0)};
    return a;
}

}  // namespace engine::detail
