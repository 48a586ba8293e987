// The terminal as a screen: the terminal view over a canvas of the terminal's size, its keys and
// mouse presses as screen events, and the buttons' labels set as text over the picture.
// Implements: keys (q, Esc and Ctrl-C quit, space pause, right arrow one step), mouse presses as
// whole clicks (SGR mouse reports), resize (the canvas follows the terminal's size each frame),
// labels as text of its own (the buttons' names written over the half-block picture). Lacks:
// full screen (the terminal is the screen), hidden detection (a terminal cannot tell; it is
// always drawn), hover (presses only) and a title. Signals: the end signals end the show for
// every screen (files/end_signals.hpp); terminal.cpp gives the terminal back on any other.
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "screens/screen.hpp"
#include "screens/terminal.hpp"

namespace platform {
namespace {

class terminal_screen final : public screen {
public:
    bool follow_screen_size() override {
        const render::point size = view_.canvas_size();
        if (!canvas_.empty() && canvas_.width() == size.x && canvas_.height() == size.y) return false;
        canvas_ = render::canvas(size.x, size.y);
        return true;
    }
    render::canvas_view canvas() override { return canvas_; }

    void present(std::span<const button_label> labels) override {
        labels_.clear();
        for (const button_label& l : labels) labels_.push_back({l.text, l.centre.x, l.centre.y});
        view_.draw(canvas_, labels_);
    }

    screen_events poll() override {
        const terminal_input in = view_.poll_input();
        screen_events out;
        out.quit = in.quit;
        out.toggle_pause = in.toggle_pause;
        out.step = in.step;
        // A terminal reports presses only: each is a whole click where it lands.
        for (const render::point& p : in.clicks) {
            out.pointer.push_back({true, p});
            out.pointer.push_back({false, p});
        }
        return out;
    }

    void wait(std::chrono::milliseconds timeout) override {
        pollfd p{view_.input_fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(timeout.count()));
    }

private:
    terminal_view view_;
    render::canvas canvas_;
    std::vector<terminal_label> labels_;
};

}  // namespace

std::unique_ptr<screen> open_terminal() {
    if (!::isatty(STDOUT_FILENO))
        throw std::runtime_error(
            "the terminal view needs a terminal on stdout; `lightshow render --frames N --out "
            "FILE` writes the show to a file");
    return std::make_unique<terminal_screen>();
}

}  // namespace platform
