// The show run without a screen, as `trace`, `timeline` and `render` run it: a world stepped frame
// by frame with the command line's clicks dispatched in their frames. What is done with each
// frame (traced, recorded, drawn, written) is the caller's.
#pragma once

#include <cstdint>

#include "engine/build.hpp"
#include "engine/world.hpp"
#include "player/clicks.hpp"
#include "player/error_reporter.hpp"

namespace app {

class headless_show {
public:
    // Starts build scene `scene` (input_error if the build lacks it); b, clicks and errors (which
    // reads every frame's errors, if given) outlive this.
    headless_show(const engine::build& b, int scene, const click_schedule& clicks, error_reporter* errors = nullptr);
    headless_show(const headless_show&) = delete;
    headless_show& operator=(const headless_show&) = delete;

    void step();                                                    // the next frame, its clicks first
    std::int64_t frame() const noexcept { return world_.frame(); }  // last frame stepped; 0 before
    engine::world& world() noexcept { return world_; }

private:
    const click_schedule* clicks_;
    error_reporter* errors_;
    engine::world world_;
};

// Steps frames 1 to `last` of a fresh show and calls each(world) after every frame from `first`
// on. An input_error from a frame (a click on no button) ends the run there.
template <class F>
void run_headless(const engine::build& b, int scene, const click_schedule& clicks, std::int64_t first,
                  std::int64_t last, F&& each, error_reporter* errors = nullptr) {
    headless_show show(b, scene, clicks, errors);
    while (show.frame() < last) {
        show.step();
        if (show.frame() >= first) each(show.world());
    }
}

// What a headless run's components met (null-reference errors: a missing light, a chain without
// a sprite renderer), told on stderr when the run ends, once per problem with its count, so an
// export of a broken build does not pass in silence. With `strict` a problem fails the run.
class run_problems {
public:
    explicit run_problems(bool strict, std::FILE* out = stderr);
    error_reporter* reporter() noexcept { return &reporter_; }  // for the run that counts
    int finish();  // tells them; 1 when strict and there were any (said so), else 0

private:
    bool strict_;
    std::FILE* out_;
    error_reporter reporter_;
};

}  // namespace app
