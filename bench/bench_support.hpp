// What the benchmarks share: the component registry, the shipped build, scenes made in code, and
// the counters every benchmark reports per frame (time and heap allocations).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "alloc_count.hpp"
#include "engine/build.hpp"
#include "engine/scene.hpp"
#include "files/load.hpp"

namespace bench {

const engine::registry& types();       // the light chains and scene switches, by scene-file name
const engine::build& shipped_build();  // the shipped build, loaded once

// Takes the place of the world for scenes run without one; loads are ignored.
struct null_host final : engine::scene_host {
    void request_load(int) override {}
};

// One object "chain" with a sprite renderer carrying a component of `type`, its lights
// prefix0 .. prefix(lights - 1) each with a renderer and sprite, then plain decoration objects
// with renderers up to `objects` in all. `missing` (if >= 0) is a light left out of the scene.
engine::scene_desc chain_scene(std::string_view type, std::string_view prefix, int lights, int objects,
                               engine::sprite_store& sprites, int missing = -1);

// Counts frames, thread CPU time and allocations over a timed loop and reports them as
// `ns_per_frame` and `allocs_per_frame`. Construct it right before the loop; call `finish` right
// after it. A loop that pauses the timing does so through `pause` and `resume`, which leave the
// paused work's allocations out too, and reports allocations only (`finish_allocations`): its
// time per frame is the suite's own CPU time, which leaves the paused work out.
class frame_counters {
public:
    frame_counters() noexcept : allocs_at_start_(allocations()), cpu_at_start_(thread_cpu_ns()) {}
    void finish(benchmark::State& state, std::int64_t frames_per_iteration) const {
        const double cpu = static_cast<double>(thread_cpu_ns() - cpu_at_start_);
        const double frames = static_cast<double>(state.iterations()) * static_cast<double>(frames_per_iteration);
        const double allocs = static_cast<double>(allocations() - allocs_at_start_);
        state.counters["ns_per_frame"] = frames > 0 ? cpu / frames : 0.0;
        state.counters["allocs_per_frame"] = frames > 0 ? allocs / frames : 0.0;
    }
    void pause(benchmark::State& state) noexcept {
        state.PauseTiming();
        paused_at_ = allocations();
    }
    void resume(benchmark::State& state) noexcept {
        paused_allocs_ += allocations() - paused_at_;
        state.ResumeTiming();
    }
    void finish_allocations(benchmark::State& state) const {
        const double frames = static_cast<double>(state.iterations());
        const double allocs = static_cast<double>(allocations() - allocs_at_start_ - paused_allocs_);
        state.counters["allocs_per_frame"] = frames > 0 ? allocs / frames : 0.0;
    }

private:
    static std::int64_t thread_cpu_ns() noexcept;  // this thread's CPU time, as the suite times
    std::uint64_t allocs_at_start_;
    std::int64_t cpu_at_start_;
    std::uint64_t paused_at_ = 0;
    std::uint64_t paused_allocs_ = 0;
};

}  // namespace bench
