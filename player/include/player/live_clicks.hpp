// The presses a person makes on a running show (a window's click, a terminal's mouse report, a
// tap on the web page's canvas): held until the next step and queued on the world then, for
// every front end alike. A press made while a scene load is pending would land on the scene being
// loaded, not the one that was pressed, so presses wait a step after a step that queued some.
#pragma once

#include <string>
#include <vector>

#include "engine/world.hpp"

namespace app {

class live_clicks {
public:
    live_clicks() { held_.reserve(8); }

    // The button of object `object` was pressed; queued before the next step that may take it.
    void press(std::string object) { held_.push_back(std::move(object)); }

    // Call just before world.step(): queues the held presses whose objects have a button now,
    // unless the step before queued some (they then wait this one out).
    void before_step(engine::world& world) {
        if (!held_.empty() && !queued_last_step_) {
            for (const std::string& name : held_)
                if (world.find_button(name)) world.queue_click(name);
            held_.clear();
            queued_last_step_ = true;
        } else {
            queued_last_step_ = false;
        }
    }

    // Forgets every held press (a new build plays from a fresh world).
    void clear() noexcept {
        held_.clear();
        queued_last_step_ = false;
    }

private:
    std::vector<std::string> held_;
    bool queued_last_step_ = false;
};

}  // namespace app
