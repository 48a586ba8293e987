// `lightshow lights FILE`: what a lights file sends where, before the strings are up. A line per
// output on stdout (protocol, target, pixels, channels, universes), and with --picture a PNG of
// every controller pixel coloured as a frame of the show sends it: each output a row of cells in
// pixel order, or each pixel where its light is in the scene, an output's pixels joined in wiring
// order.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "engine/world.hpp"
#include "lights/lights_file.hpp"
#include "lights/pixels.hpp"
#include "outputs/outputs.hpp"
#include "picture/canvas.hpp"
#include "player/headless.hpp"

namespace app {
namespace {

// Prints what each output of a lights file sends and, on request, paints the pixels of one show
// frame. Parsing only stores a deferred run_lights; when it runs, the summaries and problems come
// first, and without a picture path it ends there. Otherwise a headless show is stepped to the
// chosen frame, the pixel map fills one channel buffer from it, and one of two painters draws that
// buffer. Both painters turn an output's wire bytes back into colours with shown_colour and draw
// through put, which does the clipping. An output's index picks its mark colour in text and
// picture alike.
struct lights_options {
    show_options show;
    std::string file;
    std::string picture;
    std::string layout = "strip";
    std::int64_t frame = 1;
};

// A cell and its gap take 12 pixels, so a full row is 64 x 12 = 768 wide and the strip picture 792
// with both margins.
constexpr int cell = 10, gap = 2, per_row = 64, margin = 12;
// Same order as colour_names in summary: change both together, or the text names the wrong mark.
// Outputs past the sixth start again from the first colour.
constexpr std::array<std::array<std::uint8_t, 3>, 6> wire_colours = {
    {{90, 160, 255}, {255, 170, 60}, {120, 220, 120}, {230, 110, 200}, {240, 230, 90}, {120, 220, 230}}};

struct rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A pixel's colour as sent, from its wire channels: the colour order undone, white added back.
rgb shown_colour(const lights::output_desc& o, const std::uint8_t* wire) {
    // Slot 3 is white and stays 0 when a pixel has no fourth channel. order[i] tells which colour
    // wire byte i carries: with order 1, 0, 2 the bytes 10, 200, 30 come back as red 200, green
    // 10, blue 30.
    int c[4] = {0, 0, 0, 0};
    for (int i = 0; i < o.channels_per_pixel; ++i) c[o.order[static_cast<std::size_t>(i)]] = wire[i];
    // Summed as int and capped, so red 200 with white 100 shows as 255 instead of wrapping round.
    const auto add = [&](int v) { return static_cast<std::uint8_t>(std::min(255, v + c[3])); };
    return {add(c[0]), add(c[1]), add(c[2])};
}

void put(render::canvas& p, int x, int y, rgb c) {
    // Callers don't clip: a light at or beyond the scene's edge yields coordinates off the canvas,
    // and those points are dropped here.
    if (x < 0 || y < 0 || x >= p.width() || y >= p.height()) return;
    // The stride counts bytes, four to a pixel; y is widened first so the product isn't computed
    // in int.
    std::uint8_t* px = p.pixels() + static_cast<std::ptrdiff_t>(y) * p.stride() + 4 * x;
    px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = 255;
}

// Covers x to x + w - 1 and y to y + h - 1; a zero or negative size paints nothing, which
// strip_picture relies on for an output without pixels.
void fill_rect(render::canvas& p, int x, int y, int w, int h, rgb c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) put(p, i, j, c);
}

void line(render::canvas& p, double x0, double y0, double x1, double y1, rgb c) {
    // At least 1, so the division below is defined even when both ends coincide. Each step moves
    // less than one pixel along the longer axis, which leaves no holes: (0,0) to (10,4) gives n =
    // 11 and 12 points, both ends included.
    const int n = static_cast<int>(std::max(std::abs(x1 - x0), std::abs(y1 - y0))) + 1;
    for (int k = 0; k <= n; ++k) {
        const double t = static_cast<double>(k) / n;
        put(p, static_cast<int>(std::lround(x0 + (x1 - x0) * t)), static_cast<int>(std::lround(y0 + (y1 - y0) * t)), c);
    }
}

// Which pixels of an output a range fills (the rest send black), for drawing them apart.
std::vector<bool> mapped_pixels(const lights::output_desc& o) {
    // Indexed by pixel number within the output; ranges include their last pixel, so pixel_count()
    // must exceed every range's last_pixel().
    std::vector<bool> m(static_cast<std::size_t>(o.pixel_count()), false);
    for (const lights::pixel_range& r : o.pixels)
        for (std::int64_t i = r.start; i <= r.last_pixel(); ++i) m[static_cast<std::size_t>(i)] = true;
    return m;
}

render::canvas strip_picture(const lights::lights_file& f, const lights::pixel_map& map,
                             const std::vector<std::uint8_t>& channels) {
    int rows = 0;
    // Full rows rounded up, plus one blank row between outputs: 100 pixels take 2 + 1 rows. The
    // advance of y at the end of the drawing loop must use the same sum, or outputs run off the
    // canvas.
    for (const auto& o : f.outputs) rows += static_cast<int>((o.pixel_count() + per_row - 1) / per_row) + 1;
    // Counting at least one row keeps a usable canvas height when the file has no outputs.
    render::canvas p(2 * margin + per_row * (cell + gap), 2 * margin + std::max(rows, 1) * (cell + gap));
    fill_rect(p, 0, 0, p.width(), p.height(), {14, 14, 22});
    int y = margin;
    for (std::size_t k = 0; k < f.outputs.size(); ++k) {
        const auto& o = f.outputs[k];
        const auto wire = map.output_channels(channels, k);
        const auto mapped = mapped_pixels(o);
        const auto& w = wire_colours[k % wire_colours.size()];
        // The mark sits in the left margin beside the output's rows; taking off the last gap ends
        // it level with the last cell, 22 pixels high for two rows.
        fill_rect(p, margin - 8, y, 4, static_cast<int>((o.pixel_count() + per_row - 1) / per_row) * (cell + gap) - gap,
                  {w[0], w[1], w[2]});  // the output's mark
        for (std::int64_t i = 0; i < o.pixel_count(); ++i) {
            // Pixel 70 lands in column 6 of the second row: x = 12 + 6 x 12 = 84, and cy is 12
            // below y.
            const int x = margin + static_cast<int>(i % per_row) * (cell + gap);
            const int cy = y + static_cast<int>(i / per_row) * (cell + gap);
            // A dot instead of a black cell, so an unmapped pixel can be told from a mapped one
            // whose light is dark in this frame.
            if (!mapped[static_cast<std::size_t>(i)]) {
                fill_rect(p, x + cell / 2 - 1, cy + cell / 2 - 1, 2, 2, {70, 70, 80});  // nothing goes here
                continue;
            }
            fill_rect(p, x, cy, cell, cell, shown_colour(o, wire.data() + i * o.channels_per_pixel));
        }
        y += static_cast<int>((o.pixel_count() + per_row - 1) / per_row + 1) * (cell + gap);
    }
    return p;
}

// Each mapped pixel at its light's place in the scene, an output's pixels joined in order.
render::canvas scene_picture(const lights::lights_file& f, const lights::pixel_map& map,
                             const std::vector<std::uint8_t>& channels, const engine::scene_desc& s) {
    // Only ever shrinks: a scene 2160 high is halved to 1080, one 540 high keeps its size. The
    // inner maximum keeps a zero height from dividing.
    const double scale = std::min(1.0, 1080.0 / std::max(1.0f, s.reference_size.y));
    render::canvas p(std::max(1, static_cast<int>(s.reference_size.x * scale)),
                     std::max(1, static_cast<int>(s.reference_size.y * scale)));
    fill_rect(p, 0, 0, p.width(), p.height(), {14, 14, 22});
    for (std::size_t k = 0; k < f.outputs.size(); ++k) {
        const auto& o = f.outputs[k];
        const auto wire = map.output_channels(channels, k);
        const auto& w = wire_colours[k % wire_colours.size()];
        // Reset per output, not per range, so the joining line runs on from the last light of one
        // range to the first of the next.
        bool has_last = false;
        double lx = 0, ly = 0;
        for (const lights::pixel_range& r : o.pixels)
            for (int i = r.from; i <= r.to; ++i) {
                const std::string name = r.lights + std::to_string(i);
                // The first active object with the light's name wins; inactive ones count as
                // absent.
                const auto it = std::find_if(s.objects.begin(), s.objects.end(),
                                             [&](const engine::object_desc& d) { return d.active && d.name == name; });
                // The last position is kept, so the line then joins the lights on either side of
                // the missing one.
                if (it == s.objects.end()) continue;  // not in this scene
                const double x = it->position.x * scale, y = it->position.y * scale;
                if (has_last) line(p, lx, ly, x, y, {w[0], w[1], w[2]});
                has_last = true, lx = x, ly = y;
                // The first pixel of the light's group stands for the whole group: with start 30,
                // from 0 and 3 pixels a light, light 4 is read at pixel 42.
                const std::int64_t pixel = std::int64_t{r.start} + std::int64_t{i - r.from} * r.pixels_per_light;
                const rgb c = shown_colour(o, wire.data() + pixel * o.channels_per_pixel);
                // Nine pixels square under a seven-pixel one leaves a one-pixel border in the
                // output's mark colour, so a dark light stays visible.
                fill_rect(p, static_cast<int>(x) - 4, static_cast<int>(y) - 4, 9, 9, {w[0], w[1], w[2]});
                fill_rect(p, static_cast<int>(x) - 3, static_cast<int>(y) - 3, 7, 7, c);
            }
    }
    return p;
}

// k must be the output's index in the file, as in the painters, for the colour named here to match
// the picture.
std::string summary(const lights::output_desc& o, std::size_t k) {
    static const char* colour_names[] = {"blue", "orange", "green", "pink", "yellow", "cyan"};
    std::string s = o.path + " " + o.describe() + ": " + std::to_string(o.pixel_count()) + " pixels, " +
                    std::to_string(o.channels()) + " channels (" + std::to_string(o.channels_per_pixel) + " a pixel)";
    if (o.protocol != lights::protocol::ddp) {
        // The last universe is included, hence the - 1: three universes from 1 read "1 to 3".
        s += ", universes " + std::to_string(o.universe) + " to " + std::to_string(o.universe + o.universes() - 1) +
             " from channel " + std::to_string(o.start_channel) + ", " + std::to_string(o.channels_per_universe) +
             " a universe";
        if (o.sync)
            s += o.protocol == lights::protocol::e131 ? ", sync universe " + std::to_string(o.sync_universe)
                                                      : ", ArtSync";
    }
    return s + "; marked " + colour_names[k % 6] + "\n";
}

int run_lights(const lights_options& opt) {
    const engine::build b = load_build_option(opt.show.build);
    check_scene_option(b, opt.show.scene);
    const lights::lights_file f = lights::load_lights(opt.file);
    for (std::size_t k = 0; k < f.outputs.size(); ++k) write_stdout(summary(f.outputs[k], k));
    // Problems are listed without stopping the run or setting its status.
    for (const std::string& problem : lights::check_lights(f, b)) write_stdout("problem: " + problem + "\n");
    if (opt.picture.empty()) return 0;
    const auto folders = guard_outputs(b, opt.picture, false, opt.file);
    const lights::pixel_map map(f, b);
    std::vector<std::uint8_t> channels(map.channels());
    // Must outlive the show, which keeps a pointer to the schedule; the same order of declaration
    // destroys problems after the show too.
    const click_schedule clicks(opt.show.clicks);
    run_problems problems(opt.show.strict);
    headless_show show(b, opt.show.scene, clicks, problems.reporter());
    while (show.frame() < opt.frame) show.step();
    map.fill(show.world().current(), channels);
    // The scene layout takes its scene from the world after stepping, not from the option, so
    // positions belong to the scene whose colours were just read.
    const render::canvas picture =
        opt.layout == "scene"
            ? scene_picture(f, map, channels, b.scenes[static_cast<std::size_t>(show.world().current().build_index())])
            : strip_picture(f, map, channels);
    render::write_png(opt.picture, picture);
    // Reached only once the PNG is written; an exception before this skips it.
    if (folders) folders->keep();
    return problems.finish();
}

}  // namespace

// The options live in a shared_ptr held by the callbacks, because parsing and running happen after
// this function returns. chosen is held by reference and must still exist when the root is parsed.
void add_lights_command(CLI::App& root, command& chosen) {
    auto opt = std::make_shared<lights_options>();
    CLI::App* sub = root.add_subcommand(
        "lights",
        "Say what a lights file sends where (a line per output: protocol, target, pixels, channels, universes) "
        "and, with --picture, draw every controller pixel coloured as a frame of the show sends it, to see what "
        "goes where before the strings are up.");
    sub->add_option("file", opt->file, "the lights file")->type_name("FILE")->required();
    sub->add_option("--picture", opt->picture, "write the picture of the pixels to this PNG file")
        ->type_name("OUT.png")
        ->check([](const std::string& text) -> std::string {
            // Checked while parsing, so a wrong extension is a command-line error and no show is
            // run for it.
            if (render::output_kind_of(text) != render::output_kind::png) return "\"" + text + "\": a .png picture";
            return {};
        });
    sub->add_option("--layout", opt->layout,
                    "strip: each output a row of cells in pixel order, unmapped pixels as dots (default); scene: "
                    "each pixel where its light is in the scene, an output's pixels joined in wiring order")
        ->type_name("strip|scene")
        ->check(CLI::IsMember({"strip", "scene"}));
    sub->add_option("--frame", opt->frame, "the show's frame whose colours the pixels get (default 1)")
        ->type_name("N")
        ->check(whole_number(1, 10'000'000));
    add_show_options(*sub, opt->show);
    sub->callback([opt, &chosen] { chosen = [opt] { return run_lights(*opt); }; });
}

}  // namespace app
