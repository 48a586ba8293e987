// The painter as a viewer sees it: shipped frames against committed reference pictures, and small
// scenes made in code for what each frame must get right (tint shown clamped, draw order, fit,
// glow, buttons and their hit test).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/build.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "files/png_decoders.hpp"
#include "outputs/outputs.hpp"
#include "picture/painter.hpp"
#include "support/scenes.hpp"
#include "support/types.hpp"

namespace {

namespace fs = std::filesystem;

const engine::registry& types() { return test_support::program_types(); }

struct rgba {
    int r, g, b, a;
    friend bool operator==(const rgba&, const rgba&) = default;
};

std::ostream& operator<<(std::ostream& os, const rgba& p) {
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

rgba pixel(const render::canvas_view& s, int x, int y) {
    const std::uint8_t* p = s.row(y) + x * 4;
    const render::channel_bytes b = render::bytes_of(s.format);
    return {p[b.red], p[b.green], p[b.blue], p[b.alpha]};
}

// A w x h sprite of one straight RGBA colour.
std::unique_ptr<engine::sprite_asset> solid(std::string path, int w, int h, rgba c) {
    auto a = std::make_unique<engine::sprite_asset>();
    a->path = std::move(path);
    a->width = w;
    a->height = h;
    for (int i = 0; i < w * h; ++i)
        a->rgba.insert(a->rgba.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                       static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.a)});
    return a;
}

engine::object_desc sprite_object(std::string name, engine::vec2 at, engine::sprite s, engine::color tint = {},
                                  int order = 0, float scale = 1.0f) {
    engine::object_desc o;
    o.name = std::move(name);
    o.position = at;
    o.scale = scale;
    o.renderer = engine::renderer_desc{s, tint, order};
    return o;
}

// A build of one scene made in code, its reference area `ref` and background black.
struct code_build {
    engine::build b;
    test_support::recording_host host;
    std::unique_ptr<engine::scene> scene;

    explicit code_build(engine::vec2 ref = {100, 100}) {
        b.scenes.emplace_back();
        b.scenes[0].path = "scenes/code.json";
        b.scenes[0].reference_size = ref;
        b.scenes[0].background = {0, 0, 0, 1};
    }
    engine::sprite add(std::unique_ptr<engine::sprite_asset> a) { return b.sprites->add(std::move(a)); }
    engine::scene_desc& desc() { return b.scenes[0]; }
    engine::scene& make() {
        scene = std::make_unique<engine::scene>(b.scenes[0], 0, host);
        return *scene;
    }
};

render::canvas drawn(render::painter& p, const engine::scene& s, int w, int h) {
    render::canvas c(w, h);
    p.draw(s, c);
    return c;
}

TEST(Painter, ShowsTintClampedAndLeavesItAsStored) {
    struct row {
        engine::color tint;
        rgba shown;
    };
    const row rows[] = {
        {{255, 255, 255, 2}, {200, 100, 50, 255}},  // above 1: full, own colours
        {{1, 1, 1, 1}, {200, 100, 50, 255}},
        {{0.5f, 1, 0, 1}, {100, 100, 0, 255}},  // channels scale the colour
        {{1, 1, 1, 0}, {0, 0, 0, 255}},         // alpha 0: nothing shown
        {{1, 1, 1, -0.25f}, {0, 0, 0, 255}},    // below 0: nothing
        {{-3, 1, 1, 1}, {0, 100, 50, 255}},
        {{std::numeric_limits<float>::quiet_NaN(), 1, 1, 1}, {0, 100, 50, 255}},
        {{1, 1, 1, std::numeric_limits<float>::quiet_NaN()}, {0, 0, 0, 255}},
    };
    for (const row& r : rows) {
        code_build cb;
        cb.desc().objects.push_back(
            sprite_object("box", {50, 50}, cb.add(solid("box.png", 20, 20, {200, 100, 50, 255})), r.tint));
        engine::scene& s = cb.make();
        render::painter p(cb.b);
        const render::canvas c = drawn(p, s, 100, 100);
        EXPECT_EQ(pixel(c, 50, 50), r.shown)
            << "tint " << r.tint.r << ", " << r.tint.g << ", " << r.tint.b << ", " << r.tint.a;
        const engine::color& after = s.objects()[0].sprite_renderer()->tint();
        EXPECT_TRUE(std::memcmp(&after, &r.tint, sizeof after) == 0) << "the stored tint changed";
    }
}

TEST(Painter, DrawsByOrderThenFileOrderAndSkipsWhatIsNotShown) {
    code_build cb;
    const engine::sprite red = cb.add(solid("red.png", 40, 40, {255, 0, 0, 255}));
    const engine::sprite green = cb.add(solid("green.png", 40, 40, {0, 255, 0, 255}));
    const engine::sprite blue = cb.add(solid("blue.png", 40, 40, {0, 0, 255, 255}));
    auto& objs = cb.desc().objects;
    objs.push_back(sprite_object("top", {30, 50}, red, {}, 2));  // first in file, highest order
    objs.push_back(sprite_object("low", {30, 50}, green, {}, 1));
    objs.push_back(sprite_object("first", {70, 50}, green, {}, 0));  // equal order: file order
    objs.push_back(sprite_object("second", {70, 50}, blue, {}, 0));
    objs.push_back(sprite_object("hidden", {70, 50}, red, {}, 5));
    objs.back().active = false;
    objs.push_back(sprite_object("empty", {70, 50}, nullptr, {}, 9));  // a renderer with no sprite
    engine::scene& s = cb.make();
    render::painter p(cb.b);
    const render::canvas c = drawn(p, s, 100, 100);
    EXPECT_EQ(pixel(c, 30, 50), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(c, 70, 50), (rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(c, 5, 5), (rgba{0, 0, 0, 255}));

    s.objects()[4].set_active(true);  // switched on later: drawn from then on
    p.draw(s, c);
    EXPECT_EQ(pixel(c, 70, 50), (rgba{255, 0, 0, 255}));
}

TEST(Painter, FitsTheReferenceAreaCentredWithItsAspect) {
    code_build cb({100, 50});
    cb.desc().background = {0, 0, 1, 1};
    // A 10x10 white square at the reference area's corner (10, 10) and one at its centre, scaled 2.
    const engine::sprite white = cb.add(solid("white.png", 10, 10, {255, 255, 255, 255}));
    cb.desc().objects.push_back(sprite_object("corner", {10, 10}, white));
    cb.desc().objects.push_back(sprite_object("centre", {50, 25}, white, {}, 0, 2.0f));
    engine::scene& s = cb.make();

    const render::fit f = render::fit_reference(cb.desc(), 400, 400);  // 4x, 100 rows above and below
    EXPECT_FLOAT_EQ(f.scale, 4.0f);
    EXPECT_FLOAT_EQ(f.offset_x, 0.0f);
    EXPECT_FLOAT_EQ(f.offset_y, 100.0f);

    render::painter p(cb.b);
    const render::canvas c = drawn(p, s, 400, 400);
    const rgba white_px{255, 255, 255, 255};
    const rgba blue_px{0, 0, 255, 255};
    EXPECT_EQ(pixel(c, 20, 120), white_px);  // corner square: canvas 20..59 x 120..159
    EXPECT_EQ(pixel(c, 59, 159), white_px);
    EXPECT_EQ(pixel(c, 19, 120), blue_px);
    EXPECT_EQ(pixel(c, 60, 159), blue_px);
    EXPECT_EQ(pixel(c, 160, 160), white_px);  // centre square: 80 px wide around (200, 200)
    EXPECT_EQ(pixel(c, 239, 239), white_px);
    EXPECT_EQ(pixel(c, 240, 200), blue_px);
    EXPECT_EQ(pixel(c, 200, 50), blue_px);  // the letterbox shows the background
}

TEST(Painter, TurnsNegativeScalesAndDrawsHugeOnesOnlyWhereTheyShow) {
    // Four red pixels then four blue; turned by a negative scale, blue comes first. From scale 100
    // the sprite is wider than the canvas and only its visible part is resized, which must show
    // the same side of it.
    auto halves = std::make_unique<engine::sprite_asset>();
    halves->path = "halves.png";
    halves->width = 8;
    halves->height = 1;
    for (int k = 0; k < 8; ++k)
        halves->rgba.insert(halves->rgba.end(), {std::uint8_t(k < 4 ? 255 : 0), 0, std::uint8_t(k < 4 ? 0 : 255), 255});
    for (float scale : {10.0f, -10.0f, 100.0f, -100.0f, 1e5f, -1e5f}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        code_build cb;
        cb.desc().objects.push_back(
            sprite_object("halves", {30, 50}, cb.add(std::make_unique<engine::sprite_asset>(*halves)), {}, 0, scale));
        engine::scene& s = cb.make();
        render::painter p(cb.b);
        const render::canvas c = drawn(p, s, 100, 100);
        const rgba left = pixel(c, 18, 50);  // off the canvas's middle, so the visible part is lopsided
        const rgba right = pixel(c, 42, 50);
        if (std::abs(scale) > 1000) {  // the canvas sees a sliver around the middle: an even mix
            EXPECT_GT(left.r, 100);
            EXPECT_GT(left.b, 100);
            continue;
        }
        const bool turned = scale < 0;
        EXPECT_EQ(left.r > left.b, !turned) << left;
        EXPECT_EQ(right.r > right.b, turned) << right;
    }
}

TEST(Painter, SoftPicturesGlowOntoWhatIsUnderThem) {
    code_build cb;
    cb.desc().background = {0.1f, 0.1f, 0.1f, 1};
    const engine::sprite soft = cb.add(solid("soft.png", 30, 30, {200, 0, 0, 128}));
    const engine::sprite soft_blue = cb.add(solid("soft_blue.png", 30, 30, {0, 0, 200, 128}));
    cb.desc().objects.push_back(sprite_object("a", {50, 50}, soft));
    cb.desc().objects.push_back(sprite_object("b", {50, 50}, soft_blue));
    cb.desc().objects.push_back(sprite_object("c", {20, 20}, soft));
    engine::scene& s = cb.make();
    render::painter p(cb.b);
    const render::canvas c = drawn(p, s, 100, 100);
    // Added, not blended: the background stays under both glows, and the two glows sum.
    const rgba alone = pixel(c, 20, 20);
    EXPECT_NEAR(alone.r, 26 + 100, 2);
    EXPECT_NEAR(alone.g, 26, 1);
    const rgba both = pixel(c, 50, 50);
    EXPECT_NEAR(both.r, 26 + 100, 2);
    EXPECT_NEAR(both.b, 26 + 100, 2);
}

TEST(Painter, DrawsButtonsOnTopAndFindsThemByCanvasPixel) {
    code_build cb({200, 100});
    const engine::sprite white = cb.add(solid("white.png", 200, 100, {255, 255, 255, 255}));
    cb.desc().objects.push_back(sprite_object("backdrop", {100, 50}, white, {}, 100));
    cb.desc().objects.emplace_back();
    cb.desc().objects.back().name = "switch";
    cb.desc().objects.back().components.push_back({types().find("scene2"), {}});
    auto add_button = [&](std::string name, engine::vec2 at, engine::vec2 size) {
        engine::object_desc o;
        o.name = std::move(name);
        o.position = at;
        o.button = engine::button_desc{"Go", size, 1, 0, &types().find("scene2")->actions[0], std::nullopt};
        cb.desc().objects.push_back(o);
    };
    add_button("left", {50, 50}, {60, 40});
    add_button("over", {80, 50}, {60, 40});  // overlaps "left" on x 50..80, drawn after it
    add_button("off", {160, 50}, {30, 30});
    cb.desc().objects.back().active = false;
    engine::scene& s = cb.make();
    render::painter p(cb.b);
    const render::canvas c = drawn(p, s, 400, 200);  // 2x

    EXPECT_NE(pixel(c, 60, 100), (rgba{255, 255, 255, 255})) << "a button is drawn over the sprites";
    EXPECT_EQ(pixel(c, 320, 100), (rgba{255, 255, 255, 255})) << "an inactive button is not drawn";

    auto at = [&](int x, int y) {
        const engine::scene_object* o = p.button_at(s, 400, 200, x, y);
        return o ? o->name() : std::string("-");
    };
    EXPECT_EQ(at(41, 100), "left");  // left covers canvas x 40..159, y 60..139
    EXPECT_EQ(at(40, 60), "left");
    EXPECT_EQ(at(39, 100), "-");
    EXPECT_EQ(at(60, 59), "-");
    EXPECT_EQ(at(120, 100), "over");  // the one drawn last is on top
    EXPECT_EQ(at(219, 139), "over");
    EXPECT_EQ(at(220, 100), "-");
    EXPECT_EQ(at(320, 100), "-");  // inactive
    const render::rect r = render::painter::button_rect(s, s.objects()[2], 400, 200);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{40, 60, 120, 80}));
}

TEST(Painter, DrawsAButtonFarLargerThanTheCanvasWhereItShows) {
    code_build cb({200, 100});
    cb.desc().objects.emplace_back();
    cb.desc().objects.back().name = "switch";
    cb.desc().objects.back().components.push_back({types().find("scene2"), {}});
    engine::object_desc o;
    o.name = "huge";
    o.position = {100, 50};
    o.button = engine::button_desc{"Go", {4e5f, 2e5f}, 0, 0, &types().find("scene2")->actions[0], std::nullopt};
    cb.desc().objects.push_back(o);
    engine::scene& s = cb.make();
    render::painter p(cb.b);
    const render::canvas c = drawn(p, s, 400, 200);
    EXPECT_NE(pixel(c, 200, 100), (rgba{0, 0, 0, 255}));
    ASSERT_NE(p.button_at(s, 400, 200, 0, 0), nullptr);
    EXPECT_EQ(p.button_at(s, 400, 200, 0, 0)->name(), "huge");
}

// The shipped build, stepped to `frames` in scene `scene`.
struct shipped {
    engine::build b = engine::load_build(engine::default_build_file(), types());
    engine::world w{b};
    shipped(int scene, int frames) {
        w.start(scene);
        for (int f = 0; f < frames; ++f) w.step();
    }
};

TEST(Painter, ButtonsShowHoverAndPressedOnlyWhereThePointerIs) {
    shipped show(0, 30);
    render::painter p(show.b);
    const engine::scene& s = show.w.current();
    const engine::scene_object* button = nullptr;
    for (const engine::scene_object& o : s.objects())
        if (o.button()) button = &o;
    ASSERT_NE(button, nullptr);
    const render::canvas idle = drawn(p, s, 270, 480);
    const render::rect r = render::painter::button_rect(s, *button, 270, 480);
    std::vector<render::canvas> looks;
    for (const render::pointer_state pointer :
         {render::pointer_state{button, nullptr}, render::pointer_state{nullptr, button},
          render::pointer_state{button, button}}) {
        render::canvas c(270, 480);
        p.draw(s, c, pointer);
        int inside = 0, outside = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 270; ++x) {
                const bool differs = pixel(c, x, y) != pixel(idle, x, y);
                (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h ? inside : outside) += differs;
            }
        EXPECT_GT(inside, r.w * r.h / 4) << "the button looks idle";
        EXPECT_EQ(outside, 0) << "pixels away from the button changed";
        looks.push_back(std::move(c));
    }
    EXPECT_NE(looks[0].view().row(r.y + r.h / 2)[(r.x + 4) * 4], looks[1].view().row(r.y + r.h / 2)[(r.x + 4) * 4])
        << "hover and pressed look the same";
    EXPECT_EQ(std::vector<std::uint8_t>(looks[1].pixels(), looks[1].pixels() + 270 * 480 * 4),
              std::vector<std::uint8_t>(looks[2].pixels(), looks[2].pixels() + 270 * 480 * 4))
        << "held down, a button looks pressed whether or not the pointer is also over it";
    // Drawn again without a pointer: idle, as every output has it.
    const render::canvas again = drawn(p, s, 270, 480);
    EXPECT_EQ(std::vector<std::uint8_t>(again.pixels(), again.pixels() + 270 * 480 * 4),
              std::vector<std::uint8_t>(idle.pixels(), idle.pixels() + 270 * 480 * 4));
}

TEST(Painter, EveryPixelFormatShowsTheSameImage) {
    shipped show(1, 200);
    render::painter p(show.b);
    const render::canvas rgba_canvas = drawn(p, show.w.current(), 270, 480);
    // A screen's memory: its own byte order, rows with a gap after them, and whatever was there
    // before (a window without alpha ignores the fourth byte, so it must not matter).
    for (const render::pixel_format format : render::painter::formats()) {
        SCOPED_TRACE(render::name_of(format));
        const std::ptrdiff_t stride = 270 * 4 + 24;
        std::vector<std::uint8_t> memory(static_cast<std::size_t>(stride) * 480, 0x5a);
        const render::canvas_view screen{memory.data(), 270, 480, stride, format};
        p.draw(show.w.current(), screen);
        int differing = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 270; ++x) {
                const rgba a = pixel(rgba_canvas, x, y), b = pixel(screen, x, y);
                differing += a.r != b.r || a.g != b.g || a.b != b.b;
            }
            EXPECT_EQ(memory[static_cast<std::size_t>(y) * stride + 270 * 4], 0x5a) << "row " << y << " overran";
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(Painter, RefusesACanvasItCannotDrawOn) {
    shipped show(0, 1);
    render::painter p(show.b);
    std::vector<std::uint8_t> memory(16 * 16 * 4);
    const render::canvas_view views[] = {
        {memory.data(), 0, 16, 64, render::pixel_format::rgba},   // empty
        {memory.data(), 16, 16, 32, render::pixel_format::rgba},  // rows overlap
        {nullptr, 16, 16, 64, render::pixel_format::rgba},        // no memory
    };
    for (const render::canvas_view& v : views) EXPECT_THROW(p.draw(show.w.current(), v), std::runtime_error);
}

bool updating_references() {
    const char* update = std::getenv("LIGHTSHOW_UPDATE_REFERENCES");
    return update && std::string(update) == "1";
}

// Compares a drawn frame of the shipped build with its committed picture, tolerantly (fonts and
// rounding may differ by a little between machines). LIGHTSHOW_UPDATE_REFERENCES=1 rewrites them.
void expect_like_reference(const render::canvas& frame, const std::string& name) {
    const fs::path ref = fs::path(LIGHTSHOW_TEST_FIXTURES) / "render" / (name + ".png");
    if (updating_references()) {
        render::write_png(ref, frame);
        std::printf("rewrote %s\n", ref.c_str());
        return;
    }
    std::ifstream in(ref, std::ios::binary);
    ASSERT_TRUE(in) << "missing reference " << ref;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto want = engine::decode_png(bytes.str(), ref.string(), ref.string());
    ASSERT_EQ(want->width, frame.width());
    ASSERT_EQ(want->height, frame.height());
    double total = 0;
    int worst = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const rgba got = pixel(frame, x, y);
            const std::uint8_t* w = &want->rgba[(static_cast<std::size_t>(y) * frame.width() + x) * 4];
            for (int d : {std::abs(got.r - w[0]), std::abs(got.g - w[1]), std::abs(got.b - w[2])}) {
                total += d;
                worst = std::max(worst, d);
            }
        }
    const double mean = total / (3.0 * frame.width() * frame.height());
    const bool like = mean < 1.0 && worst < 16;
    if (!like) {
        const fs::path actual = fs::temp_directory_path() / ("lightshow_" + name + "_actual.png");
        render::write_png(actual, frame);
        ADD_FAILURE() << name << ": mean difference " << mean << ", largest " << worst << "; drawn frame written to "
                      << actual;
    }
}

TEST(Painter, ShippedFramesLookAsCommitted) {
    struct row {
        std::string name;
        int scene;
        int frames;
    };
    for (const row& r : {row{"garland_45", 0, 45}, row{"tree_280", 1, 280}}) {
        SCOPED_TRACE(r.name);
        shipped show(r.scene, r.frames);
        render::painter p(show.b);
        const render::canvas c = drawn(p, show.w.current(), 540, 960);
        expect_like_reference(c, r.name);
    }
    if (updating_references()) GTEST_SKIP() << "references rewritten";
}

TEST(Painter, BackdropContinuesItsEdgesToTheCanvas) {
    // A 100x100 reference area with a 50x40 backdrop in its middle: left column red, right
    // column blue, top row white, bottom row yellow, green inside.
    code_build cb;
    auto a = solid("back.png", 50, 40, {0, 255, 0, 255});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            std::uint8_t* q = &a->rgba[(static_cast<std::size_t>(y) * 50 + x) * 4];
            const rgba c = y == 0    ? rgba{255, 255, 255, 255}
                           : y == 39 ? rgba{255, 255, 0, 255}
                           : x == 0  ? rgba{255, 0, 0, 255}
                           : x == 49 ? rgba{0, 0, 255, 255}
                                     : rgba{0, 255, 0, 255};
            q[0] = static_cast<std::uint8_t>(c.r), q[1] = static_cast<std::uint8_t>(c.g),
            q[2] = static_cast<std::uint8_t>(c.b);
        }
    const engine::sprite back = cb.add(std::move(a));
    cb.desc().objects.push_back(sprite_object("back", {50, 50}, back, {1, 1, 1, 1}));
    cb.desc().background = {0.5f, 0.5f, 0.5f, 1};
    struct row {
        int w, h;
        int x, y;  // a canvas pixel outside the picture
        rgba with_backdrop;
    };
    const rgba grey{128, 128, 128, 255};
    const row rows[] = {
        {400, 100, 2, 50, {255, 0, 0, 255}},      // left of it: its left column
        {400, 100, 397, 50, {0, 0, 255, 255}},    // right of it: its right column
        {100, 400, 50, 3, {255, 255, 255, 255}},  // above: its top row
        {100, 400, 50, 396, {255, 255, 0, 255}},  // below: its bottom row
        {400, 400, 1, 1, {255, 255, 255, 255}},   // corners: the top row, continued sideways
        {400, 400, 398, 398, {255, 255, 0, 255}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " at " + std::to_string(r.x) + "," +
                     std::to_string(r.y));
        cb.desc().backdrop.reset();
        {
            render::painter p(cb.b);
            EXPECT_EQ(pixel(drawn(p, cb.make(), r.w, r.h), r.x, r.y), grey);  // not a backdrop: background
        }
        cb.desc().backdrop = 0;
        render::painter p(cb.b);
        const render::canvas c = drawn(p, cb.make(), r.w, r.h);
        EXPECT_EQ(pixel(c, r.x, r.y), r.with_backdrop);
        EXPECT_EQ(pixel(c, r.w / 2, r.h / 2), (rgba{0, 255, 0, 255}));  // the picture stays in place
    }
}

TEST(Painter, ShippedScenesFillCanvasesOfEveryShape) {
    // The background set to a colour the scenes never show: no pixel of it may be left.
    const std::pair<int, int> sizes[] = {{270, 480},   {540, 960},   {1080, 1920}, {1920, 1080}, {1280, 1024},
                                         {3840, 2160}, {2560, 1080}, {3840, 480},  {270, 2160}};
    for (int scene : {0, 1}) {
        shipped show(scene, 200);
        show.b.scenes[static_cast<std::size_t>(scene)].background = {1, 0, 1, 1};
        render::painter p(show.b);
        const engine::scene& s = show.w.current();
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE("scene " + std::to_string(scene) + " at " + std::to_string(w) + "x" + std::to_string(h));
            const render::canvas c = drawn(p, s, w, h);
            int bare = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) bare += pixel(c, x, y) == rgba{255, 0, 255, 255};
            EXPECT_EQ(bare, 0);
            // Nothing that matters cut off: every light's centre and every whole button on the
            // canvas, and the button clickable where it is drawn.
            const render::fit f = render::fit_reference(s.desc(), w, h);
            for (const engine::scene_object& o : s.objects()) {
                if (o.name().find("drita") != std::string::npos) {
                    const render::rect at = render::place_on_canvas(f, o.position().x, o.position().y, 0, 0);
                    EXPECT_TRUE(at.x >= 0 && at.y >= 0 && at.x < w && at.y < h) << o.name();
                }
                if (!o.button()) continue;
                const render::rect r = render::painter::button_rect(s, o, w, h);
                EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= w && r.y + r.h <= h) << o.name();
                EXPECT_EQ(p.button_at(s, w, h, r.x + r.w / 2, r.y + r.h / 2), &o) << o.name();
            }
        }
    }
}

}  // namespace
