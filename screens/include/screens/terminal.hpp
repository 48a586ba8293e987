// The show in a text terminal: each canvas is shown as 24-bit colour half-block cells (the upper
// pixel in the glyph's colour, the lower in the cell's background), two canvas pixels per cell.
// The view owns the terminal while it lives and gives it back as it was, also on any catchable
// signal (SIGINT, SIGTERM, SIGHUP and SIGQUIT end the show in order, caught for every screen by
// files/end_signals.hpp; others after a last restore).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "picture/canvas.hpp"

namespace platform {

// A label written as text over the picture, centred on canvas pixel (x, y).
struct terminal_label {
    std::string_view text;
    int x = 0;
    int y = 0;
};

// What the person at the terminal asked for since the last poll.
struct terminal_input {
    bool quit = false;                  // q, Esc, Ctrl-C, or SIGTERM / SIGHUP / SIGQUIT
    bool toggle_pause = false;          // space
    bool step = false;                  // right arrow
    std::vector<render::point> clicks;  // mouse presses, in canvas pixels
};

// The keys and mouse reports in `bytes` read into `in`: how many bytes were read (an escape
// sequence cut short at the end is left, to be read with the bytes that follow it).
std::size_t read_terminal_keys(std::string_view bytes, terminal_input& in);

// How many colours the terminal is told apart in: 24-bit, the 256-colour palette, or 16.
enum class colour_depth { direct, cube256, ansi16 };

class terminal_view {
public:
    // Takes over the terminal on `out_fd` (keys read from `in_fd`): alternate screen, cursor hidden,
    // keys unbuffered and unechoed, mouse presses reported. Throws std::runtime_error when
    // `out_fd` is not a terminal.
    explicit terminal_view(int in_fd = 0, int out_fd = 1);
    ~terminal_view();  // gives the terminal back as it was
    terminal_view(const terminal_view&) = delete;
    terminal_view& operator=(const terminal_view&) = delete;

    // The canvas the terminal holds now (columns x 2 * rows pixels); polled, so resizes follow.
    render::point canvas_size();

    // Shows `canvas` (canvas_size() pixels), writing only the cells that changed since
    // the last frame, in one write of a buffer kept between frames.
    void draw(const render::canvas_view& canvas, const std::vector<terminal_label>& labels = {});

    int input_fd() const noexcept { return in_fd_; }  // where keys come from

    terminal_input poll_input();  // keys, mouse and signals since the last poll

private:
    void take_over();
    void give_back();
    void write_all(std::string_view bytes);
    void stop_if_asked();
    void read_available();

    int in_fd_;
    int out_fd_;
    colour_depth depth_;  // from COLORTERM and TERM, when the view is made
    bool in_is_tty_ = false;
    bool active_ = false;
    render::point size_{0, 0};
    std::vector<std::uint64_t> shown_;       // per cell: upper and lower colour as shown, or unknown
    std::vector<std::uint32_t> label_mask_;  // per cell: label character (0: none) this frame
    std::string out_;                        // the frame's bytes, reused
    std::string pending_input_;              // an escape sequence cut short by a read
    struct saved;                            // terminal mode and signal handlers to restore
    saved* saved_ = nullptr;
};

}  // namespace platform
