// A screen the show plays on, as `play` sees every one of them: a driver that hands out the
// canvas to draw the next frame on, shows it, and says what the person at it asked for. The
// window, the terminal, the X root or a foreign window are each one of these; `play` runs one
// loop over whichever it opened.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/canvas.hpp"

namespace platform {

// The primary button (or a touch) going down or up at a canvas pixel.
struct pointer_event {
    bool down = false;
    render::point at;
};

// What happened at the screen since the last poll.
struct screen_events {
    bool quit = false;                   // the window closed, q or Esc, a signal to end
    bool toggle_pause = false;           // space
    bool step = false;                   // right arrow: one frame while paused
    bool redraw = false;                 // the screen lost its picture (exposed, restored)
    std::vector<pointer_event> pointer;  // in order
    std::optional<render::point> hover;  // where the pointer is now, when it moved
    bool pointer_left = false;           // it left the canvas
    std::string lost;                    // the screen went away for good (its display ended): why
};

// A button's label, for screens that set text themselves (the terminal); others draw it in pixels.
struct button_label {
    std::string_view text;
    render::point centre;
};

class screen {
public:
    virtual ~screen() = default;

    // Follows the screen's size; true when the canvas is new (its pixels undefined, so the frame
    // must be drawn again even while paused).
    virtual bool follow_screen_size() = 0;
    // Where the next frame is drawn, at the size follow_screen_size() found.
    virtual render::canvas_view canvas() = 0;
    // Shows what was drawn on canvas() (or on each surface's canvas_of()).
    virtual void present(std::span<const button_label> labels) = 0;

    // Screens with several surfaces at once (a background on every monitor) show the same frame
    // on each: play draws every surface that wants a frame on its own canvas, then presents once.
    // A screen of one surface is all of the three below by default.
    virtual std::size_t surfaces() const { return 1; }
    virtual render::canvas_view canvas_of(std::size_t) { return canvas(); }
    virtual bool wants_frame(std::size_t) const { return shown(); }

    virtual screen_events poll() = 0;

    // False while nobody can see the screen (unmapped, minimised, fully covered): the show goes
    // on at its pace but nothing is drawn.
    virtual bool shown() const { return true; }

    // Waits up to `timeout` for something to happen at the screen (paused, or hidden).
    virtual void wait(std::chrono::milliseconds timeout) = 0;

    // A short state shown to the person where the screen has room for it (a window's title):
    // empty for none, else e.g. "paused".
    virtual void set_status(std::string_view) {}
};

// How a window is asked for.
struct window_request {
    int width = 540;  // the show's size (when size_given)
    int height = 960;
    bool size_given = false;  // else 540x960 shrunk to fit the display
    bool fullscreen = false;
    int fps = 60;                                   // steps a second (vsync only where the display keeps up)
    bool verbose = false;                           // report the driver, renderer and sizes on stderr
    std::span<const render::pixel_format> formats;  // what the painter draws on, preferred first
    std::string title = "lightshow";                // the window's title; set_status adds to it
};

// How an X window the show did not make is asked for: the root window, or one by its ID.
struct x11_request {
    bool root_window = false;
    unsigned long window_id = 0;  // when not the root
    bool span = false;            // the root as one canvas across its monitors, not one show on each
    bool verbose = false;
    std::span<const render::pixel_format> formats;
    // The name it is given while the show draws in it (empty: left alone), and that set_status
    // adds to. The root window's is never changed: status bars show it.
    std::string title;
};

// How the Wayland desktop background is asked for: a layer-shell surface on every output.
struct wayland_request {
    bool bottom_layer = false;  // on the bottom layer (above the background, under desktop icons and windows)
    bool span = false;          // one canvas across the outputs as they lie, not one show on each
    bool verbose = false;
    std::span<const render::pixel_format> formats;
};

// Opens the Wayland background driver (loaded on demand). Null with `why` set when there is no
// Wayland compositor or it offers no layer-shell.
std::unique_ptr<screen> open_wayland_background(const wayland_request& request, std::string& why);

// Opens the X11 driver on that window (loaded on demand, as the SDL window is). Null with `why`
// set when the display or the window cannot be used.
std::unique_ptr<screen> open_x11_window(const x11_request& request, std::string& why);

// Reads a window ID as X tools and screensaver daemons write it: decimal or 0x hex. False for
// any other text, zero, or a value past 32 bits (X IDs are 29 bits).
bool parse_window_id(std::string_view text, unsigned long& id);

// Opens the SDL window driver (loaded on demand, so commands that draw nothing never load the
// display libraries). Null with `why` set when no window can be opened here.
std::unique_ptr<screen> open_window(const window_request& request, std::string& why);

// Opens the terminal view on stdin/stdout; throws std::runtime_error when stdout is no terminal.
std::unique_ptr<screen> open_terminal();

// No screen: never shown; the show runs at its pace for its lights until an end signal.
std::unique_ptr<screen> open_no_screen();

}  // namespace platform
