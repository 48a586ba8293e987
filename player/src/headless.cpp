// The headless show's frame: the scripted clicks of the frame are queued, the world steps, and
// its errors are read; and the problems of a headless run, told when it ends.
#include "player/headless.hpp"

#include <cstdio>
#include <string>

namespace app {

headless_show::headless_show(const engine::build& b, int scene, const click_schedule& clicks, error_reporter* errors)
    : clicks_(&clicks), errors_(errors), world_(b) {
    world_.start(scene);
}

void headless_show::step() {
    clicks_->for_frame(world_.frame() + 1, [&](const std::string& object) { world_.queue_click(object); });
    world_.step();
    if (errors_) errors_->after_step(world_.current(), world_.frame());
}

run_problems::run_problems(bool strict, std::FILE* out)
    : strict_(strict), out_(out), reporter_(out, 1, error_reporter::mode::at_the_end) {}

int run_problems::finish() {
    reporter_.finish();
    const std::size_t n = reporter_.problems();
    if (!strict_ || n == 0) return 0;
    std::fprintf(out_, "lightshow: %zu problem%s in the build (--strict)\n", n, n == 1 ? "" : "s");
    std::fflush(out_);
    return 1;
}

}  // namespace app
