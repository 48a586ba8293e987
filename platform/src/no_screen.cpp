// No screen at all (`play --display none`): the show runs at its own pace for what it drives
// besides a screen (LED lights), and nothing is drawn. SIGINT and SIGTERM end it as closing a
// window would, so the show ends through its usual path and tells its outputs it is over.
#include <signal.h>

#include <csignal>
#include <memory>
#include <thread>

#include "platform/screen.hpp"

namespace platform {
namespace {

volatile std::sig_atomic_t end_signal = 0;

void on_end_signal(int) { end_signal = 1; }

class no_screen final : public screen {
public:
    no_screen() {
        end_signal = 0;
        struct sigaction a {};
        a.sa_handler = on_end_signal;
        sigemptyset(&a.sa_mask);
        ::sigaction(SIGINT, &a, &old_int_);
        ::sigaction(SIGTERM, &a, &old_term_);
    }
    ~no_screen() override {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGTERM, &old_term_, nullptr);
    }

    bool fit() override { return false; }
    render::canvas_view canvas() override { return canvas_; }  // never shown; there for hooks
    void present(std::span<const button_label>) override {}
    screen_events poll() override {
        screen_events e;
        e.quit = end_signal != 0;
        return e;
    }
    bool shown() const override { return false; }
    void wait(std::chrono::milliseconds timeout) override { std::this_thread::sleep_for(timeout); }

private:
    render::canvas canvas_{1, 1};
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

}  // namespace

std::unique_ptr<screen> open_no_screen() { return std::make_unique<no_screen>(); }

}  // namespace platform
