// Scene loading: a shipped scene read from its file (JSON parse and sprite files checked; pixels
// are decoded only when drawing starts), and a scene switch, which builds a scene afresh from data
// parsed already.
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "engine/world.hpp"
#include "player/error_reporter.hpp"

namespace bench {
namespace {

// load/shipped_scene_<n>: read, parse and check the scene file and every sprite file it uses.
void load_shipped_scene(benchmark::State& state, int index) {
    const engine::build& b = shipped_build();
    const std::string path = b.scenes[static_cast<std::size_t>(index)].path;
    frame_counters counters;
    for (auto _ : state) {
        engine::sprite_store sprites;  // empty, so every sprite file is read and checked again
        engine::scene_desc d = engine::load_scene(b.root, path, types(), sprites);
        benchmark::DoNotOptimize(d);
    }
    counters.finish(state, 1);
}

// switch/shipped_scene_<n>: what a scene switch costs: the old scene destroyed, the new one
// built from its parsed description, components constructed and given their stored values.
void switch_to_shipped_scene(benchmark::State& state, int index) {
    engine::world w(shipped_build());
    w.start(index);
    frame_counters counters;
    for (auto _ : state) {
        w.start(index);
        benchmark::ClobberMemory();
    }
    counters.finish(state, 1);
}

// report/<n>: a frame's error reports with n chains failing, each its own error, all recurring:
// the cost per report must not grow with the number of distinct errors (items = reports).
void report_errors(benchmark::State& state) {
    const int chains = static_cast<int>(state.range(0));
    engine::scene_desc d;
    for (int i = 0; i < chains; ++i) {
        engine::object_desc o;  // no sprite renderer: the chain's first touch fails
        o.name = "chain" + std::to_string(i);
        o.components.push_back({types().find("dritat_tek_cift33"), {}});
        d.objects.push_back(o);
    }
    null_host host;
    engine::scene s(d, 0, host);
    s.update_components();  // the errors the reporter reads, every frame the same
    std::FILE* sink = std::fopen("/dev/null", "w");
    {
        app::error_reporter reporter(sink, 600);
        std::int64_t frame = 0;
        reporter.after_step(s, ++frame);
        frame_counters counters;
        for (auto _ : state) reporter.after_step(s, ++frame);
        counters.finish(state, chains);
        state.SetItemsProcessed(state.iterations() * chains);
    }
    std::fclose(sink);
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("report", report_errors)
        ->Arg(100)
        ->Arg(3000)
        ->Arg(30000)
        ->Unit(benchmark::kMicrosecond);
    for (int i = 0; i < static_cast<int>(shipped_build().scenes.size()); ++i) {
        const std::string n = "shipped_scene_" + std::to_string(i);
        benchmark::RegisterBenchmark(("load/" + n).c_str(), load_shipped_scene, i)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("switch/" + n).c_str(), switch_to_shipped_scene, i)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
}  // namespace bench
