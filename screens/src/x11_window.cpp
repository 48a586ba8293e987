// The X11 driver for a window the show did not make: the root window (a live wallpaper) or a
// window someone hands over by its ID (a screensaver daemon's). Drawn with Xlib's XPutImage, or
// through MIT-SHM shared memory where the server has it, at the window's own size, following a
// resize or a change of screen size (RandR). It takes no input (a screensaver is dismissed by its
// daemon); the end signals end the show for every screen (files/end_signals.hpp). A window larger
// than the screen (or than 16384 pixels, as --size) is drawn at that cap from its top left corner,
// the rest left to the server to clip. The display going away ends the show in order, with a
// reason, instead of inside Xlib. Built as a module like the SDL window.
// Implements: resize (the window's or the screen's new size), hidden detection (unmapped or fully
// obscured: nothing drawn), monitors (a show on each, or --span). Lacks: keys, pointer and
// labels as text (no input is taken; the painter draws no buttons for it), full screen, a title.
#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_entry.hpp"
#include "screens/screen.hpp"

namespace platform {
namespace {

// The X server ending (or the connection to it breaking): noted instead of Xlib's default of
// printing and exiting, and Xlib's calls come back, so the show ends through its usual path.
bool display_lost = false;
extern "C" int on_x_io_error(Display*) {
    display_lost = true;
    return 0;
}
extern "C" void on_x_io_error_exit(Display*, void*) {}

// The largest canvas drawn, whatever the window's size: as --size's limit.
constexpr int largest_side = 16384;

// The last X protocol error, caught instead of Xlib's default of printing it and exiting.
int last_x_error = 0;
extern "C" int on_x_error(Display*, XErrorEvent* e) {
    last_x_error = e->error_code;
    return 0;
}

std::string hex(unsigned long id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

// The painter format whose bytes a 32-bit pixel of `visual` holds in an image of `byte_order`.
std::optional<render::pixel_format> format_for(const Visual& v, int byte_order,
                                               std::span<const render::pixel_format> formats) {
    render::pixel_format f;
    const bool lsb = byte_order == LSBFirst;
    if (v.red_mask == 0xff0000 && v.green_mask == 0xff00 && v.blue_mask == 0xff)
        f = lsb ? render::pixel_format::bgra : render::pixel_format::rgba;  // MSB first: X, R, G, B
    else if (v.red_mask == 0xff && v.green_mask == 0xff00 && v.blue_mask == 0xff0000)
        f = lsb ? render::pixel_format::rgba : render::pixel_format::bgra;
    else
        return std::nullopt;
    if (!lsb) return std::nullopt;  // the alpha or padding byte would come first: not a layout we draw
    for (const render::pixel_format g : formats)
        if (g == f) return f;
    return std::nullopt;
}

// A text property of a window as it was, to be put back (absent: deleted again).
struct saved_property {
    Atom name = None;
    Atom type = None;
    bool present = false;
    std::vector<unsigned char> bytes;
};

saved_property read_property(Display* d, Window w, Atom name) {
    saved_property p{name, None, false, {}};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 4096, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
            Success &&
        type != None && format == 8) {
        p.type = type;
        p.present = true;
        p.bytes.assign(data, data + items);
    }
    if (data) XFree(data);
    return p;
}

class x11_screen final : public screen {
public:
    x11_screen(const x11_request& r);
    ~x11_screen() override;

    bool follow_screen_size() override;
    render::canvas_view canvas() override { return target_; }
    std::size_t surfaces() const override { return monitors_.empty() ? 1 : monitors_.size(); }
    render::canvas_view canvas_of(std::size_t i) override;
    void present(std::span<const button_label>) override;
    screen_events poll() override;
    bool shown() const override { return mapped_ && !obscured_; }
    void wait(std::chrono::milliseconds timeout) override;
    void set_status(std::string_view status) override;

private:
    XWindowAttributes take_window(const x11_request& r);
    void watch_window(const x11_request& r, const XWindowAttributes& a);
    void handle(const XEvent& e, screen_events& out);
    void release_image();
    void make_image(int w, int h);
    bool read_monitors();
    void name_window(const std::string& name);

    Display* display_ = nullptr;
    Window window_ = 0;
    bool root_ = false;
    bool verbose_ = false;
    std::string title_;                  // the name given while the show draws (empty: none given)
    std::vector<saved_property> names_;  // the window's own names, put back when the show ends
    Visual* visual_ = nullptr;
    int depth_ = 0;
    render::pixel_format format_ = render::pixel_format::bgra;
    GC gc_ = nullptr;
    int randr_event_ = -1;  // RandR's first event number, or -1 without RandR
    bool shm_ = false;      // the server takes shared-memory images
    int width_ = 0;         // the window's size as last told
    int height_ = 0;
    int screen_width_ = 0;  // the screen's, which caps what is drawn
    int screen_height_ = 0;
    bool mapped_ = true;
    bool obscured_ = false;
    bool gone_ = false;                                      // the window was destroyed
    bool per_monitor_ = false;                               // the root window, a show on each monitor (not --span)
    bool monitors_stale_ = false;                            // RandR told of a change since they were read
    std::chrono::steady_clock::time_point monitors_read_{};  // when they were last read
    std::vector<render::rect> monitors_;                     // each monitor's part of the root, when there are several

    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    render::canvas pixels_;  // the image's memory without shared memory
    render::canvas_view target_;
};

// The window to draw in (the root, or the one handed over by its id), checked to take drawing
// in a 24-bit true-colour visual; its size and whether it is shown.
XWindowAttributes x11_screen::take_window(const x11_request& r) {
    root_ = r.root_window;
    window_ = root_ ? DefaultRootWindow(display_) : static_cast<Window>(r.window_id);
    XWindowAttributes a{};
    last_x_error = 0;
    const Status ok = XGetWindowAttributes(display_, window_, &a);
    XSync(display_, False);
    if (!ok || last_x_error)
        throw std::runtime_error("window " + hex(r.window_id) + " does not exist on display \"" +
                                 DisplayString(display_) + "\"");
    if (a.c_class == InputOnly)
        throw std::runtime_error("window " + hex(r.window_id) + " takes no drawing (it is input only)");
    visual_ = a.visual;
    depth_ = a.depth;
    const auto f = format_for(*visual_, ImageByteOrder(display_), r.formats);
    if (!f || (depth_ != 24 && depth_ != 32))
        throw std::runtime_error("window " + hex(window_) + " has a " + std::to_string(depth_) +
                                 "-bit visual the show cannot draw in (it needs 24-bit true colour)");
    format_ = *f;
    width_ = a.width;
    height_ = a.height;
    screen_width_ = WidthOfScreen(a.screen);
    screen_height_ = HeightOfScreen(a.screen);
    mapped_ = a.map_state == IsViewable;
    return a;
}

// What the show hears of the window and the screen (structure, visibility, RandR's monitor
// changes), the monitors as they are now, shared memory where the server has it, and the GC.
void x11_screen::watch_window(const x11_request& r, const XWindowAttributes& a) {
    // Structure and visibility only: several clients may watch those, and no input is taken.
    XSelectInput(display_, window_, StructureNotifyMask | VisibilityChangeMask | ExposureMask);
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display_, &event_base, &error_base)) {
        randr_event_ = event_base;
        XRRSelectInput(display_, RootWindowOfScreen(a.screen),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    per_monitor_ = root_ && !r.span && randr_event_ >= 0;
    read_monitors();
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) && std::getenv("LIGHTSHOW_NO_SHM") == nullptr;
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
    if (last_x_error) throw std::runtime_error("cannot draw in window " + hex(window_));
}

x11_screen::x11_screen(const x11_request& r) : verbose_(r.verbose) {
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
    display_lost = false;
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("cannot open display \"" + std::string(XDisplayName(nullptr)) + "\"");
    XSetIOErrorExitHandler(display_, on_x_io_error_exit, nullptr);
    try {
        watch_window(r, take_window(r));
    } catch (...) {
        if (gc_) XFreeGC(display_, gc_);
        XCloseDisplay(display_);
        throw;
    }
    // A window handed over is named for the show while it draws there; the root's name is a
    // status bar's to set.
    if (!root_ && !r.title.empty()) {
        title_ = r.title;
        for (const char* n : {"WM_NAME", "_NET_WM_NAME"})
            names_.push_back(read_property(display_, window_, XInternAtom(display_, n, False)));
        name_window(title_);
    }
    if (verbose_)
        std::fprintf(stderr, "lightshow: drawing in %s %s (%dx%d, %d-bit, %s)\n", root_ ? "the root window" : "window",
                     hex(window_).c_str(), width_, height_, depth_, shm_ ? "shared memory" : "XPutImage");
}

x11_screen::~x11_screen() {
    if (!gone_ && !display_lost) {
        for (const saved_property& p : names_) {
            if (p.present)
                XChangeProperty(display_, window_, p.name, p.type, 8, PropModeReplace, p.bytes.data(),
                                static_cast<int>(p.bytes.size()));
            else
                XDeleteProperty(display_, window_, p.name);
        }
        XSync(display_, False);
    }
    release_image();
    XFreeGC(display_, gc_);  // also after the display went away: Xlib's calls come back at once then
    XCloseDisplay(display_);
}

void x11_screen::release_image() {
    if (!image_) return;
    if (segment_.shmaddr) {
        if (!display_lost) {
            XShmDetach(display_, &segment_);
            XSync(display_, False);
        }
        shmdt(segment_.shmaddr);
        segment_ = {};
    }
    image_->data = nullptr;  // ours (the canvas or the segment), not Xlib's to free
    XDestroyImage(image_);
    image_ = nullptr;
}

// An image of w x h pixels whose memory the painter draws in: a shared segment where the server
// takes one, else our own canvas sent by XPutImage.
void x11_screen::make_image(int w, int h) {
    release_image();
    pixels_ = {};
    if (shm_) {
        image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (image_ && image_->bits_per_pixel == 32) {
            segment_.shmid =
                shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * h, IPC_CREAT | 0600);
            if (segment_.shmid >= 0) {
                segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
                segment_.readOnly = False;
                last_x_error = 0;
                const bool attached =
                    segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &segment_);
                XSync(display_, False);
                // Marked for removal now: once both sides detach (or die) nothing is left behind.
                shmctl(segment_.shmid, IPC_RMID, nullptr);
                if (attached && !last_x_error) {
                    target_ = {reinterpret_cast<std::uint8_t*>(image_->data), w, h, image_->bytes_per_line, format_};
                    return;
                }
                if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
            }
            segment_ = {};
        }
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        shm_ = false;  // a remote server, or no segment to be had: plain images from now on
        if (verbose_) std::fprintf(stderr, "lightshow: shared memory refused; drawing with XPutImage\n");
    }
    pixels_ = render::canvas(w, h, format_);
    image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                          reinterpret_cast<char*>(pixels_.pixels()), static_cast<unsigned>(w), static_cast<unsigned>(h),
                          32, static_cast<int>(pixels_.stride()));
    if (!image_ || image_->bits_per_pixel != 32) throw std::runtime_error("cannot make an X image of 32-bit pixels");
    target_ = pixels_.view();
}

// The window's size, capped at the screen's and at the largest side drawn: a window made huge
// would otherwise take gigabytes and seconds a frame for pixels no one can see.
// The monitors of the root window as RandR tells them, each a part of the root clipped to it; none
// when one monitor is the whole root (or --span), which is then the one canvas. True when they
// changed.
bool x11_screen::read_monitors() {
    std::vector<render::rect> found;
    int n = 0;
    XRRMonitorInfo* m = per_monitor_ ? XRRGetMonitors(display_, window_, True, &n) : nullptr;
    for (int i = 0; i < n; ++i) {
        const int x = std::max(m[i].x, 0);
        const int y = std::max(m[i].y, 0);
        const int w = std::min(m[i].x + m[i].width, width_) - x;
        const int h = std::min(m[i].y + m[i].height, height_) - y;
        if (w > 0 && h > 0) found.push_back({x, y, w, h});
    }
    if (m) XRRFreeMonitors(m);
    if (found.size() == 1 && found[0] == render::rect{0, 0, width_, height_}) found.clear();
    if (found == monitors_) return false;
    monitors_ = std::move(found);
    if (verbose_)
        for (const render::rect& r : monitors_)
            std::fprintf(stderr, "lightshow: monitor %dx%d+%d+%d\n", r.w, r.h, r.x, r.y);
    return true;
}

// Monitor i's part of the root image (the whole image with one monitor).
render::canvas_view x11_screen::canvas_of(std::size_t i) {
    if (monitors_.empty() || i >= monitors_.size()) return target_;
    render::rect r = monitors_[i];
    r.w = std::max(0, std::min(r.w, target_.width - r.x));
    r.h = std::max(0, std::min(r.h, target_.height - r.y));
    if (r.w <= 0 || r.h <= 0) return {nullptr, 0, 0, 0, format_};
    return {target_.row(r.y) + static_cast<std::ptrdiff_t>(r.x) * 4, r.w, r.h, target_.stride, format_};
}

bool x11_screen::follow_screen_size() {
    // Read again when RandR tells of a change, and once a second besides: a monitor set by
    // hand (xrandr --setmonitor, --delmonitor) comes with no event.
    const auto now = std::chrono::steady_clock::now();
    bool monitors_changed = false;
    if (per_monitor_ && (monitors_stale_ || now - monitors_read_ >= std::chrono::seconds(1))) {
        monitors_changed = read_monitors();
        monitors_stale_ = false;
        monitors_read_ = now;
    }
    const int w = std::clamp(std::min({width_, screen_width_, largest_side}), 1, largest_side);
    const int h = std::clamp(std::min({height_, screen_height_, largest_side}), 1, largest_side);
    if (image_ && target_.width == w && target_.height == h && !monitors_changed) return false;
    if (verbose_ && (w < width_ || h < height_))
        std::fprintf(stderr, "lightshow: window %s is %dx%d; drawing %dx%d of it (the screen's size)\n",
                     hex(window_).c_str(), width_, height_, w, h);
    make_image(w, h);
    return true;
}

void x11_screen::present(std::span<const button_label>) {
    if (gone_ || display_lost || !image_) return;
    if (segment_.shmaddr)
        XShmPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(target_.width),
                     static_cast<unsigned>(target_.height), False);
    else
        XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(target_.width),
                  static_cast<unsigned>(target_.height));
    // The server has the picture before the painter draws in the same memory again.
    XSync(display_, False);
    if (last_x_error == BadWindow || last_x_error == BadDrawable) gone_ = true;
}

screen_events x11_screen::poll() {
    screen_events out;
    while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        handle(e, out);
    }
    if (last_x_error == BadWindow || last_x_error == BadDrawable) gone_ = true;
    out.quit = gone_;
    if (display_lost) out.lost = "the X display went away";
    return out;
}

void x11_screen::handle(const XEvent& e, screen_events& out) {
    if (randr_event_ >= 0 && e.type == randr_event_ + RRNotify) {
        out.redraw = true;
        monitors_stale_ = true;  // a monitor changed: follow_screen_size() reads them again
        return;
    }
    if (randr_event_ >= 0 && e.type == randr_event_ + RRScreenChangeNotify) {
        XRRUpdateConfiguration(const_cast<XEvent*>(&e));
        const auto* s = reinterpret_cast<const XRRScreenChangeNotifyEvent*>(&e);
        const bool turned = s->rotation & (RR_Rotate_90 | RR_Rotate_270);
        screen_width_ = turned ? s->height : s->width;
        screen_height_ = turned ? s->width : s->height;
        if (root_) {
            width_ = screen_width_;
            height_ = screen_height_;
            monitors_stale_ = true;
        }
        out.redraw = true;
        return;
    }
    switch (e.type) {
        case ConfigureNotify:
            if (e.xconfigure.window != window_) break;
            width_ = e.xconfigure.width;
            height_ = e.xconfigure.height;
            out.redraw = true;
            break;
        case MapNotify:
            mapped_ = true;
            out.redraw = true;
            break;
        case UnmapNotify:
            mapped_ = false;
            break;
        case VisibilityNotify:
            obscured_ = e.xvisibility.state == VisibilityFullyObscured;
            if (!obscured_) out.redraw = true;
            break;
        case Expose:
            out.redraw = true;
            break;
        case DestroyNotify:
            if (e.xdestroywindow.window == window_) gone_ = true;
            break;
        default:
            break;
    }
}

// Names the window as window managers and tools read it, in UTF-8 under both names.
void x11_screen::name_window(const std::string& name) {
    if (gone_ || display_lost) return;
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    for (const char* n : {"WM_NAME", "_NET_WM_NAME"})
        XChangeProperty(display_, window_, XInternAtom(display_, n, False), utf8, 8, PropModeReplace, bytes,
                        static_cast<int>(name.size()));
    XFlush(display_);
}

void x11_screen::set_status(std::string_view status) {
    if (!title_.empty()) name_window(status.empty() ? title_ : title_ + " (" + std::string(status) + ")");
}

// Sleeps until an X event comes, a signal, or the timeout.
void x11_screen::wait(std::chrono::milliseconds timeout) {
    if (display_lost || XPending(display_)) return;
    const int fd = ConnectionNumber(display_);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    select(fd + 1, &set, nullptr, nullptr, &tv);
}

}  // namespace
}  // namespace platform

extern "C" LIGHTSHOW_MODULE_EXPORT platform::screen* lightshow_open_x11_window(const platform::x11_request* r,
                                                                               std::string* why) {
    try {
        return new platform::x11_screen(*r);
    } catch (const std::runtime_error& e) {
        *why = e.what();
        return nullptr;
    }
}
