// The headless show's frame: the scripted clicks of the frame are queued, then the world steps.
#include "app/headless.hpp"

#include <string>

namespace app {

headless_show::headless_show(const engine::build& b, int scene, const click_schedule& clicks)
    : clicks_(&clicks), world_(b) {
    world_.start(scene);
}

void headless_show::step() {
    clicks_->for_frame(world_.frame() + 1, [&](const std::string& object) { world_.queue_click(object); });
    world_.step();
}

}  // namespace app
