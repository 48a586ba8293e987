// The instruction count of one light chain's per-frame call, for bench/check to run under
// callgrind (collecting only inside `counted_frame`): instruction counts hold still where wall
// times swing, and show at once when the compiler stops inlining a touch of a light.
// Usage: lightshow_frame_instructions TYPE FRAMES   runs frames 1 .. FRAMES of a fresh scene.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.hpp"
#include "engine/registry.hpp"
#include "support/chain_variants.hpp"

namespace bench {

// One per-frame call of the chain, as the engine makes it; what callgrind counts.
[[gnu::noinline]] void counted_frame(const engine::component_type& type, engine::component& c) { type.frame_update(c); }

}  // namespace bench

int main(int argc, char** argv) {
    const test_support::chain_variant* chosen = argc == 3 ? test_support::chain_variant_of(argv[1]) : nullptr;
    const long frames = argc == 3 ? std::atol(argv[2]) : 0;
    if (!chosen || frames < 1) {
        std::fprintf(stderr,
                     "usage: lightshow_frame_instructions dritat_tek_cift33|dritatpasq|dritat_tek_cift40 FRAMES\n");
        return 2;
    }
    engine::sprite_store sprites;
    const engine::scene_desc desc = bench::chain_scene(chosen->type, chosen->prefix, chosen->lights, 110, sprites);
    bench::null_host host;
    engine::scene s(desc, 0, host);
    engine::component& chain = *s.objects().front().components().front();
    for (long f = 0; f < frames; ++f) bench::counted_frame(chain.type(), chain);
    return chain.frame_error().empty() ? 0 : 1;
}
