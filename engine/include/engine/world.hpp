// The running show: the build, the current scene and the frame loop. `step()` is one frame, in the
// fixed order every front end relies on: scene loads, input, component calls. Drawing and tracing
// happen after it, outside the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/build.hpp"
#include "engine/scene.hpp"

namespace engine {

class world final : public scene_host {
public:
    explicit world(const build& b);
    ~world() override;

    // Loads build scene `index` at once, before frame 1. Throws input_error if the build lacks it.
    void start(int index);

    void request_load(int build_index) override;  // carried out at the start of the next step
    void queue_click(std::string object_name);    // dispatched in the next step, after its loads

    // One frame: carry out the requested loads in request order, dispatch queued clicks, then call
    // every switched-on component. Throws input_error for a click on no active button or a load of
    // a scene the build lacks.
    void step();

    std::int64_t frame() const noexcept { return frame_; }  // last frame stepped; 0 before
    int scene_index() const noexcept { return scene_->build_index(); }
    engine::scene& current() noexcept { return *scene_; }
    const engine::scene& current() const noexcept { return *scene_; }
    const engine::build& get_build() const noexcept { return *build_; }

    // The first active object so named that has a button, or nullptr.
    scene_object* find_button(std::string_view object_name) noexcept;

private:
    void carry_out_loads();
    void dispatch_input();

    const build* build_;
    std::unique_ptr<engine::scene> scene_;
    std::vector<int> pending_loads_;
    std::vector<std::string> pending_clicks_;
    std::int64_t frame_ = 0;
};

}  // namespace engine
