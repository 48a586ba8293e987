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

    // One frame: carry out the requested loads in request order, dispatch queued clicks, call
    // every switched-on component, then, when the scene's stay in a rotation is over, request the
    // next scene's load (carried out at the start of the next frame, as a button's is). Throws
    // input_error for a click on no active button or a load of a scene the build lacks.
    void step();

    // Rotation: on from the start where the build rotates (engine::rotates); a front end that
    // plays scene by scene switches it off. Switching it on again starts the scene's stay anew.
    void set_rotation(bool on) noexcept;
    bool rotation() const noexcept { return rotating_; }
    // The rotation played from here on in place of the build's (its order and default stay; the
    // scenes' own stays still count), or the build's again with null; `plan` outlives its use.
    // Rotation is then on when that rotation has a stay. The current scene's stay starts anew.
    void set_rotation_plan(const rotation_plan* plan) noexcept;
    // The scene the last step asked to rotate to, or -1 when it asked for none.
    int rotated_to() const noexcept { return rotated_to_; }

    std::int64_t frame() const noexcept { return frame_; }                       // last frame stepped; 0 before
    std::int64_t scene_frame() const noexcept { return frame_ - scene_start_; }  // of those, the current scene's
    int scene_index() const noexcept { return scene_->build_index(); }
    engine::scene& current() noexcept { return *scene_; }
    const engine::scene& current() const noexcept { return *scene_; }
    const engine::build& get_build() const noexcept { return *build_; }

    // The first active object so named that has a button, or nullptr.
    scene_object* find_button(std::string_view object_name) noexcept;

private:
    void carry_out_loads();
    void dispatch_input();
    void advance_rotation();  // counts the scene's stay; requests the next scene when it is over
    int next_in_rotation() const noexcept;

    // The current scene's stay so far: frames run, cycles ended (the first cycling component's
    // phase returning to its first), and that component's phase after the last frame.
    struct stay_count {
        std::int64_t frames = 0;
        std::int64_t cycles = 0;
        int phase = 1;
        const component* cycling = nullptr;  // the scene's first with a cycle phase, or none
    };

    const rotation_plan& plan() const noexcept { return plan_ ? *plan_ : build_->rotation; }
    bool plan_rotates() const noexcept;

    const build* build_;
    const rotation_plan* plan_ = nullptr;  // a rotation played in place of the build's
    std::unique_ptr<engine::scene> scene_;
    std::vector<int> pending_loads_;
    std::vector<std::string> pending_clicks_;
    std::int64_t frame_ = 0;
    bool rotating_ = false;
    int rotated_to_ = -1;
    stay_count stay_;
    std::int64_t scene_start_ = 0;  // the frame before the current scene's first
};

}  // namespace engine
