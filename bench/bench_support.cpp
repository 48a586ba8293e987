// The registry, shipped build and code-made scenes that the benchmarks share.
#include "bench_support.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "player/components.hpp"

namespace bench {

const engine::registry& types() { return app::components(); }

const engine::build& shipped_build() {
    // A function-local static: the file is read on the first call, and later calls return the same
    // object.
    static const engine::build b = [] {
        try {
            return engine::load_build(engine::default_build_file(), types());
        } catch (const std::exception& e) {  // before main: no one else could say what went wrong
            std::fprintf(stderr, "lightshow_bench: cannot load the shipped build: %s\n", e.what());
            std::exit(1);
        }
    }();
    return b;
}

// Counts only time this thread spends on a processor, so waiting is left out. The result is
// meaningful as a difference between two calls on the same thread.
std::int64_t frame_counters::thread_cpu_ns() noexcept {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

namespace {

// Reuses the sprite already stored under `path`, so lights sharing a name share one asset. A new
// asset gets only its path; no image is read.
engine::sprite fake_sprite(engine::sprite_store& sprites, const std::string& path) {
    if (engine::sprite s = sprites.find(path)) return s;
    auto a = std::make_unique<engine::sprite_asset>();
    a->path = path;
    return sprites.add(std::move(a));
}

}  // namespace

// With 34 lights, light 3 missing and 40 objects, the scene holds the chain, 33 lights and 6
// decorations.
engine::scene_desc chain_scene(std::string_view type, std::string_view prefix, int lights, int objects,
                               engine::sprite_store& sprites, int missing) {
    engine::scene_desc d;
    engine::object_desc own;
    own.name = "chain";
    own.renderer = engine::renderer_desc{};
    own.components.push_back({types().find(type), {}});
    d.objects.push_back(own);
    for (int k = 0; k < lights; ++k) {
        // The other lights keep their numbers, leaving a gap in the names rather than a shorter
        // chain.
        if (k == missing) continue;
        engine::object_desc light;
        light.name = std::string(prefix) + std::to_string(k);
        // Twelve sprite names repeat along the chain: light 13 gets glass_1.png, as light 1 does.
        const std::string sprite = "glass_" + std::to_string(k % 12) + ".png";
        light.renderer = engine::renderer_desc{fake_sprite(sprites, sprite), {}, 1};
        d.objects.push_back(light);
    }
    // Decorations like the shipped scenes': glows, cords, a background.
    for (int k = 0; static_cast<int>(d.objects.size()) < objects; ++k) {
        // The loop goes by the scene's size, so a missing light is made up by one more decoration;
        // if `objects` is already reached, none is added.
        engine::object_desc deco;
        deco.name = "glow_" + std::to_string(k);
        deco.renderer = engine::renderer_desc{fake_sprite(sprites, "glow.png"), {}, 0};
        d.objects.push_back(deco);
    }
    return d;
}

}  // namespace bench
