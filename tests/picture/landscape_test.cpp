// Large and wide canvases. A scene's landscape layout: on a canvas wider than tall, positions
// spread across a wider area from the middle column and the landscape backdrop drawn, sizes as they
// are; on any other canvas, and for a scene without one, the picture exactly as before. The
// shipped garland's spread bulbs hang from the cords its landscape backdrop carries, at every
// canvas shape. A sprite drawn larger than its size is drawn from its larger copies.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/build.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "picture/painter.hpp"
#include "support/scenes.hpp"
#include "support/temp_folder.hpp"
#include "support/types.hpp"

namespace {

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

const rgba green{0, 255, 0, 255}, blue{0, 0, 255, 255}, red{255, 0, 0, 255};

// A 100x100 scene: a green backdrop (blue in landscape), a red 10x10 box at (80, 50) and a
// 10x10 button at (20, 50).
struct boxed_scene {
    engine::build b;
    test_support::recording_host host;
    std::unique_ptr<engine::scene> scene;

    explicit boxed_scene(bool landscape) {
        engine::scene_desc& d = b.scenes.emplace_back();
        d.path = "scenes/code.json";
        d.reference_size = {100, 100};
        const engine::sprite back = b.sprites->add(solid("back.png", 100, 100, green));
        d.objects.push_back(object("back", {50, 50}, back, 0));
        d.objects.push_back(object("box", {80, 50}, b.sprites->add(solid("box.png", 10, 10, red)), 1));
        d.objects.emplace_back().name = "switch";
        d.objects.back().components.push_back({types().find("scene2"), {}});
        engine::object_desc& button = d.objects.emplace_back();
        button.name = "go";
        button.position = {20, 50};
        button.button = engine::button_desc{"Go", {10, 10}, 2, 0, &types().find("scene2")->actions[0], std::nullopt};
        d.backdrop = 0;
        if (landscape) d.landscape = engine::landscape_layout{3.0f, b.sprites->add(solid("wide.png", 300, 100, blue))};
        scene = std::make_unique<engine::scene>(d, 0, host);
    }
    static engine::object_desc object(std::string name, engine::vec2 at, engine::sprite s, int order) {
        engine::object_desc o;
        o.name = std::move(name);
        o.position = at;
        o.renderer = engine::renderer_desc{s, {1, 1, 1, 1}, order};
        return o;
    }
    const engine::scene_object& button() const { return scene->objects()[3]; }
};

TEST(Landscape, SpreadsPositionsOnWideCanvasesOnly) {
    boxed_scene wide(true), plain(false);
    render::painter pw(wide.b), pp(plain.b);
    // 600x200: the 300x100 landscape area at twice its size. The box at 80 is 30 right of the
    // middle column, drawn 90 right of the area's middle (150): x 240, canvas 480, 20 wide.
    render::canvas c(600, 200);
    pw.draw(*wide.scene, c);
    EXPECT_EQ(pixel(c, 480, 100), red);
    EXPECT_EQ(pixel(c, 469, 100), blue) << "the box keeps its size";
    EXPECT_EQ(pixel(c, 360, 100), blue) << "nothing where the plain fit puts it";
    EXPECT_EQ(pixel(c, 5, 5), blue) << "the landscape backdrop, not the backdrop object's own";
    // The button moves with it: 30 left of the middle column, drawn at 60 from the area's left.
    const render::rect r = render::painter::button_rect(*wide.scene, wide.button(), 600, 200);
    EXPECT_EQ(r, (render::rect{110, 90, 20, 20}));
    EXPECT_EQ(pw.button_at(*wide.scene, 600, 200, 120, 100), &wide.button());
    EXPECT_EQ(pw.button_at(*wide.scene, 600, 200, 240, 100), nullptr);

    // Not wider than tall, or no landscape layout: the reference area fitted as it always was.
    for (const auto& [w, h] : {std::pair{200, 600}, std::pair{300, 300}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        render::canvas a(w, h), b(w, h);
        pw.draw(*wide.scene, a);
        pp.draw(*plain.scene, b);
        EXPECT_TRUE(std::equal(a.pixels(), a.pixels() + a.stride() * h, b.pixels()));
        EXPECT_EQ(pixel(a, w / 2 + 30 * w / 100, h / 2), red);
        EXPECT_EQ(pixel(a, 2, h / 2), green);
    }
    render::canvas p(600, 200);
    pp.draw(*plain.scene, p);
    EXPECT_EQ(pixel(p, 360, 100), red);
    EXPECT_EQ(render::painter::button_rect(*plain.scene, plain.button(), 600, 200), (render::rect{230, 90, 20, 20}));
}

// Whether the backdrop picture `back`, drawn in rectangle `at`, shows the garland's cord within
// 2 pixels of canvas point (x, y): its dark twisted green, greener than red and blue.
bool cord_near(const engine::sprite_asset& back, const render::rect& at, double x, double y) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = static_cast<int>((x + dx - at.x) * back.width / at.w);
            const int py = static_cast<int>((y + dy - at.y) * back.height / at.h);
            if (px < 0 || py < 0 || px >= back.width || py >= back.height) continue;
            const std::uint8_t* q = &back.rgba[(static_cast<std::size_t>(py) * back.width + px) * 4];
            if (q[1] > q[0] + 8 && q[1] > q[2] + 4) return true;
        }
    return false;
}

TEST(Landscape, ShippedGarlandHangsFromItsCordsAtEveryShape) {
    engine::build b = engine::load_build(engine::default_build_file(), types());
    b.sprites->decode_all();
    engine::world w{b};
    w.start(0);
    const engine::scene& s = w.current();
    ASSERT_TRUE(s.desc().landscape && s.desc().landscape->backdrop && s.desc().backdrop);
    const engine::scene_object& room = s.objects()[*s.desc().backdrop];
    const std::pair<int, int> sizes[] = {{270, 480},   {540, 960},   {1080, 1920}, {1920, 1080}, {1280, 1024},
                                         {3840, 2160}, {2560, 1080}, {3840, 480},  {270, 2160}};
    for (const auto& [cw, ch] : sizes) {
        SCOPED_TRACE(std::to_string(cw) + "x" + std::to_string(ch));
        const render::fit f = render::fit_reference(s.desc(), cw, ch);
        ASSERT_EQ(f.landscape != nullptr, cw > ch);
        const engine::sprite_asset& back = f.landscape ? *f.landscape->backdrop : *room.sprite_renderer()->sprite();
        const render::rect at = render::place_on_canvas(
            f, room.position().x, room.position().y, static_cast<float>(back.width), static_cast<float>(back.height));
        int left = cw, right = 0, bulbs = 0;
        for (const engine::scene_object& o : s.objects()) {
            if (o.name().find("bulb") == std::string::npos) continue;
            ++bulbs;
            // The bulb's socket hangs from the cord: 2 sprite pixels below its picture's top.
            const engine::sprite_asset& bulb = *o.sprite_renderer()->sprite();
            const float top = o.position().y - (bulb.height / 2.0f - 2.0f) * o.scale();
            const render::rect p = render::place_on_canvas(f, o.position().x, top, 0, 0);
            EXPECT_TRUE(cord_near(back, at, p.x, p.y)) << o.name() << " at " << p.x << "," << p.y;
            left = std::min(left, p.x);
            right = std::max(right, p.x);
        }
        EXPECT_EQ(bulbs, 68);
        // On a 16:9 screen the garland spans it, its end bulbs within 3% of either edge.
        if (cw * 9 == ch * 16) {
            EXPECT_LT(left, cw * 3 / 100);
            EXPECT_GT(right, cw * 97 / 100);
        }
    }
}

TEST(LargerCopies, TheSmallestAtLeastAsLargeAsDrawnIsDrawnFrom) {
    // A 2x2 red sprite with a blue copy at 2x and a white one at 4x, drawn at several sizes.
    engine::build b;
    auto base = solid("s.png", 2, 2, red);
    const engine::sprite twice = b.sprites->add(solid("s@2x.png", 4, 4, blue));
    const engine::sprite four = b.sprites->add(solid("s@4x.png", 8, 8, {255, 255, 255, 255}));
    base->larger = {twice, four};
    const engine::sprite s = b.sprites->add(std::move(base));
    engine::scene_desc& d = b.scenes.emplace_back();
    d.reference_size = {2, 2};
    d.objects.push_back(boxed_scene::object("s", {1, 1}, s, 0));
    test_support::recording_host host;
    engine::scene scene(d, 0, host);
    render::painter p(b);
    const struct {
        int size;
        rgba from;
    } rows[] = {{1, red}, {2, red}, {3, blue}, {4, blue}, {5, {255, 255, 255, 255}}, {20, {255, 255, 255, 255}}};
    for (const auto& r : rows) {
        render::canvas c(r.size, r.size);
        p.draw(scene, c);
        EXPECT_EQ(pixel(c, r.size / 2, r.size / 2), r.from) << "drawn " << r.size << "x" << r.size;
    }
}

// Mean squared Laplacian of the luminance of a w x h crop at (x, y): how much fine detail it shows.
double detail(const render::canvas_view& c, int x, int y, int w, int h) {
    auto lum = [&](int px, int py) {
        const rgba p = pixel(c, px, py);
        return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    };
    double sum = 0;
    for (int py = y + 1; py < y + h - 1; ++py)
        for (int px = x + 1; px < x + w - 1; ++px) {
            const double l = 4 * lum(px, py) - lum(px - 1, py) - lum(px + 1, py) - lum(px, py - 1) - lum(px, py + 1);
            sum += l * l;
        }
    return sum / ((w - 2) * (h - 2));
}

// The tree at 3840x2160, from the shipped build or a copy of it in `folder`.
render::canvas tree_4k(const std::filesystem::path& build_file) {
    engine::build b = engine::load_build(build_file, types());
    engine::world w{b};
    w.start(1);
    w.step();
    render::painter p(b);
    render::canvas c(3840, 2160);
    p.draw(w.current(), c);
    return c;
}

TEST(LargerCopies, TheFirAndTheStarAreSharpAt4K) {
    // The shipped build without its larger copies, for the picture as it was drawn from 1x sprites.
    test_support::temp_build_folder plain("lightshow-sharp");
    const std::filesystem::path shipped = engine::default_build_file().parent_path();
    std::filesystem::copy(shipped, plain.root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    int removed = 0;
    for (const auto& f : std::filesystem::directory_iterator(plain.root() / "sprites"))
        if (f.path().filename().string().find('@') != std::string::npos) removed += std::filesystem::remove(f.path());
    ASSERT_GE(removed, 4);
    const render::canvas sharp = tree_4k(engine::default_build_file());
    const render::canvas soft = tree_4k(plain.root() / "build.json");
    // The fir (at 2.25 times its size: from its 4x copy) and the star on its top (from its 2x).
    const struct {
        const char* what;
        int x, y, w, h;
    } crops[] = {{"fir", 1620, 900, 600, 400}, {"star", 1860, 192, 120, 120}};
    for (const auto& r : crops) {
        const double from_copies = detail(sharp, r.x, r.y, r.w, r.h);
        const double from_1x = detail(soft, r.x, r.y, r.w, r.h);
        std::cout << r.what << ": fine detail " << from_copies << " from the larger copies, " << from_1x
                  << " from the 1x sprite\n";
        EXPECT_GT(from_copies, 1.3 * from_1x) << r.what;
    }
}

}  // namespace
