// No screen at all (`play --display none`): the show runs at its own pace for what it drives
// besides a screen (LED lights), and nothing is drawn. Nothing at it asks the show to end: it
// ends after --frames, or on an end signal (files/end_signals.hpp, caught for every screen), so
// the show ends through its usual path and tells its outputs it is over.
// Implements: nothing drawn, never shown, waiting as the pace asks. Lacks: keys, pointer,
// resize, labels and a title, by design: it is for the lights alone.
#include <memory>
#include <thread>

#include "screens/screen.hpp"

namespace platform {
namespace {

class no_screen final : public screen {
public:
    bool follow_screen_size() override { return false; }
    render::canvas_view canvas() override { return canvas_; }  // never shown; there for hooks
    void present(std::span<const button_label>) override {}
    screen_events poll() override { return {}; }
    bool shown() const override { return false; }
    void wait(std::chrono::milliseconds timeout) override { std::this_thread::sleep_for(timeout); }

private:
    render::canvas canvas_{1, 1};
};

}  // namespace

std::unique_ptr<screen> open_no_screen() { return std::make_unique<no_screen>(); }

}  // namespace platform
