// The instruction count of one light chain's per-frame call, for bench/check to run under
// callgrind (collecting only inside `counted_frame`): instruction counts hold still where wall
// times swing, and show at once when the compiler stops inlining a touch of a light. With
// --by-pointer, the same frames of the by-pointer machine (cached_chain.hpp), the lower bound.
// Usage: lightshow_frame_instructions TYPE FRAMES [--by-pointer]   frames 1 .. FRAMES of a fresh scene.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

int main(int argc, char** argv) {
    const bool by_pointer = argc == 4 && std::strcmp(argv[3], "--by-pointer") == 0;
    const test_support::chain_variant* chosen =
        argc == 3 || by_pointer ? test_support::chain_variant_of(argv[1]) : nullptr;
    const long frames = chosen ? std::atol(argv[2]) : 0;
    if (!chosen || frames < 1) {
        std::fprintf(stderr,
                     "usage: lightshow_frame_instructions dritat_tek_cift33|dritatpasq|dritat_tek_cift40 "
                     "FRAMES [--by-pointer]\n");
        return 2;
    }
    engine::sprite_store sprites;
    const engine::scene_desc desc = bench::chain_scene(chosen->type, chosen->prefix, chosen->lights, 110, sprites);
    bench::null_host host;
    engine::scene s(desc, 0, host);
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
