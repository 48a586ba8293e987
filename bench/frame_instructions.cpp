// The instruction count of one light chain's per-frame call, for bench/check to run under
// callgrind (collecting only inside `counted_frame`): instruction counts hold still where wall
// times swing, and show at once when the compiler stops inlining a touch of a light. With
// --by-pointer, the same frames of the by-pointer machine (cached_chain.hpp), the lower bound.
// A light string of any length is counted the same way, and --cycle prints (uncounted) the frames
// of the first cycle and the lights touched in them, to divide the count by.
// Usage: lightshow_frame_instructions TYPE FRAMES [--by-pointer]   frames 1 .. FRAMES of a fresh scene
//        lightshow_frame_instructions TYPE --cycle                 "FRAMES TOUCHES" of its first cycle
// TYPE: a chain type, or light_string:N for a string of N lights.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "cached_chain.hpp"
#include "engine/registry.hpp"
#include "support/chain_variants.hpp"

namespace bench {

// One per-frame call of the chain, as the engine makes it; what callgrind counts.
[[gnu::noinline]] void counted_frame(const engine::component_type& type, engine::component& c) { type.frame_update(c); }

// One frame of the by-pointer machine, for each size the chains come in; counted the same way
// (plain functions: callgrind names a template's instance with its return type first).
[[gnu::noinline]] void counted_frame(cached_chain<34, 34>& c) { c.frame_update(); }
[[gnu::noinline]] void counted_frame(cached_chain<41, 67>& c) { c.frame_update(); }

template <int Lights, int Declared>
void run_by_pointer(engine::scene& s, const char* prefix, long frames) {
    cached_chain<Lights, Declared> chain(s, prefix);
    for (long f = 0; f < frames; ++f) counted_frame(chain);
}

}  // namespace bench

namespace {

// The scene of the named machine: a chain type, or "light_string:N" (N lights named l0 ...), or null.
std::optional<engine::scene_desc> scene_of(std::string_view name, engine::sprite_store& sprites) {
    if (const test_support::chain_variant* v = test_support::chain_variant_of(name))
        return bench::chain_scene(v->type, v->prefix, v->lights, 110, sprites);
    constexpr std::string_view string_type = "light_string:";
    if (name.substr(0, string_type.size()) != string_type) return std::nullopt;
    const int count = std::atoi(std::string(name.substr(string_type.size())).c_str());
    if (count < 2) return std::nullopt;
    engine::scene_desc desc = bench::chain_scene("light_string", "l", count, count + 1, sprites);
    desc.objects[0].components[0].stored = {{"prefix", std::string("l")}, {"count", static_cast<std::int32_t>(count)}};
    return desc;
}

// The first cycle of a fresh scene (until the forward sweep starts again), uncounted: its frames
// and the lights whose level changed in them, to divide the count by.
void print_cycle(const engine::scene_desc& desc) {
    bench::null_host host;
    engine::scene s(desc, 0, host);
    const engine::component& c = *s.objects().front().components().front();
    std::vector<float> before(s.objects().size() - 1), after(before.size());
    const auto levels = [&](std::vector<float>& out) {
        for (std::size_t k = 0; k < out.size(); ++k)
            if (const auto* r = s.objects()[k + 1].sprite_renderer()) out[k] = r->tint().a;
    };
    long frames = 0;
    long long touches = 0;
    int phase = 1;
    do {
        levels(before);
        s.update_components();
        levels(after);
        for (std::size_t k = 0; k < before.size(); ++k) touches += before[k] != after[k];
        ++frames;
        const int now = c.type().cycle_phase(c);
        if (now == 1 && phase != 1) break;
        phase = now;
    } while (frames < 10'000'000);
    std::printf("%ld %lld\n", frames, touches);
}

}  // namespace

int main(int argc, char** argv) {
    const bool by_pointer = argc == 4 && std::strcmp(argv[3], "--by-pointer") == 0;
    const bool cycle = argc == 3 && std::strcmp(argv[2], "--cycle") == 0;
    const test_support::chain_variant* chosen = argc >= 3 ? test_support::chain_variant_of(argv[1]) : nullptr;
    engine::sprite_store sprites;
    const std::optional<engine::scene_desc> desc = argc >= 3 ? scene_of(argv[1], sprites) : std::nullopt;
    const long frames = desc && !cycle ? std::atol(argv[2]) : 0;
    if (!desc || (argc == 4 && !(by_pointer && chosen)) || argc > 4 || (!cycle && frames < 1)) {
        std::fprintf(
            stderr,
            "usage: lightshow_frame_instructions dritat_tek_cift33|dritatpasq|dritat_tek_cift40|light_string:N "
            "FRAMES|--cycle [--by-pointer]\n");
        return 2;
    }
    if (cycle) {
        print_cycle(*desc);
        return 0;
    }
    bench::null_host host;
    engine::scene s(*desc, 0, host);
    if (by_pointer) {
        if (chosen->lights == 34)
            bench::run_by_pointer<34, 34>(s, chosen->prefix, frames);
        else
            bench::run_by_pointer<41, 67>(s, chosen->prefix, frames);
        return 0;
    }
    engine::component& chain = *s.objects().front().components().front();
    for (long f = 0; f < frames; ++f) bench::counted_frame(chain.type(), chain);
    return chain.frame_error().empty() ? 0 : 1;
}
