// The SDL2 window driver, built as a module that `play` loads only when it opens a window. The
// painter draws straight into the window's own surface where that holds a byte order the painter
// draws on (no copy or conversion of ours); with a GPU renderer, into a canvas streamed to a
// texture. Opening, one event, and the screen's state are kept apart; the loop is play's.
// Implements: keys (Esc and q quit, f fullscreen, space pause, right arrow one step), mouse and
// touch as pointer events, resize (drawn at the window's new size), hidden detection (hidden or
// minimised: nothing drawn until shown again). Lacks: labels as text of its own (the painter draws
// them into the picture, so present() ignores them) and signals (the end signals are caught for
// every screen in files/end_signals.hpp).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#ifdef LIGHTSHOW_SDL_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include "module_entry.hpp"
#include "screens/screen.hpp"

namespace platform {
namespace {

// Why no window could be opened.
struct no_window : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct sdl_deleter {
    void operator()(SDL_Window* w) const noexcept { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const noexcept { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const noexcept { SDL_DestroyTexture(t); }
    void operator()(SDL_Surface* s) const noexcept { SDL_FreeSurface(s); }
};

// SDL's video subsystem for as long as the window lives.
struct sdl_video {
    sdl_video() {
        // The end signals are the program's own (files/end_signals.hpp), the same for every screen.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return;
        const char* x_display = std::getenv("DISPLAY");
        if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("WAYLAND_DISPLAY") && x_display && *x_display)
            throw no_window("cannot open display \"" + std::string(x_display) + "\"");
        throw no_window(SDL_GetError());
    }
    ~sdl_video() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    sdl_video(const sdl_video&) = delete;
    sdl_video& operator=(const sdl_video&) = delete;
};

// The SDL pixel format with the same bytes as painter format `f`: with alpha, or with a padding
// byte in its place (as X11's 24-bit visuals have), which the display ignores.
Uint32 sdl_format_of(render::pixel_format f, bool padded) {
    const bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    switch (f) {
        case render::pixel_format::rgba:
            return padded ? (little ? SDL_PIXELFORMAT_XBGR8888 : SDL_PIXELFORMAT_RGBX8888) : SDL_PIXELFORMAT_RGBA32;
        case render::pixel_format::bgra:
            return padded ? (little ? SDL_PIXELFORMAT_XRGB8888 : SDL_PIXELFORMAT_BGRX8888) : SDL_PIXELFORMAT_BGRA32;
    }
    return SDL_PIXELFORMAT_UNKNOWN;
}

// The painter format whose bytes an SDL surface of `sdl_format` holds, if the painter draws on one.
std::optional<render::pixel_format> painter_format_for(std::span<const render::pixel_format> formats,
                                                       Uint32 sdl_format) {
    for (const render::pixel_format f : formats)
        if (sdl_format == sdl_format_of(f, false) || sdl_format == sdl_format_of(f, true)) return f;
    return std::nullopt;
}

// The painter format a renderer takes as a streaming texture: the first the painter draws on
// that the renderer lists (SDL converts any other on upload, so the first is a sound default).
render::pixel_format texture_format_for(std::span<const render::pixel_format> formats, SDL_Renderer* r) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(r, &info) == 0)
        for (const render::pixel_format f : formats)
            for (Uint32 k = 0; k < info.num_texture_formats; ++k)
                if (info.texture_formats[k] == sdl_format_of(f, false)) return f;
    return formats.front();
}

// The window's first size: as asked, or 540x960; either shrunk (aspect kept) to fit the usable
// display, with a note under --verbose when an asked size was shrunk.
SDL_Point first_window_size(const window_request& r) {
    const int want_w = r.size_given ? r.width : 540;
    const int want_h = r.size_given ? r.height : 960;
    SDL_Rect usable{};
    if (r.fullscreen || SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        return {want_w, want_h};
    const double room_h = std::max(100, usable.h - 48);  // leave room for the title bar
    const double scale = std::min({1.0, usable.w / static_cast<double>(want_w), room_h / want_h});
    const SDL_Point size{std::max(1, static_cast<int>(want_w * scale + 0.5)),
                         std::max(1, static_cast<int>(want_h * scale + 0.5))};
    if (r.size_given && scale < 1.0 && r.verbose)
        std::fprintf(stderr,
                     "lightshow: --size %dx%d is larger than the display's %dx%d free area; the window is %dx%d\n",
                     want_w, want_h, usable.w, usable.h, size.x, size.y);
    return size;
}

// Whether a renderer's GL is a software rasteriser (as under Xvfb or without a GPU driver).
bool rasterises_in_software(SDL_Renderer* r) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(r, &info) != 0 || !info.name || std::string_view(info.name).rfind("opengl", 0) != 0)
        return false;
    using get_string = const unsigned char* (*)(unsigned);
    auto gl_get_string = reinterpret_cast<get_string>(SDL_GL_GetProcAddress("glGetString"));
    if (!gl_get_string) return false;
    constexpr unsigned gl_renderer = 0x1F01;
    const unsigned char* name = gl_get_string(gl_renderer);
    if (!name) return false;
    const std::string_view n(reinterpret_cast<const char*>(name));
    return n.find("llvmpipe") != n.npos || n.find("softpipe") != n.npos || n.find("swrast") != n.npos ||
           n.find("Software Rasterizer") != n.npos;
}

class sdl_screen final : public screen {
public:
    explicit sdl_screen(const window_request& r);

    bool follow_screen_size() override;
    render::canvas_view canvas() override { return target_; }
    void present(std::span<const button_label>) override;
    screen_events poll() override;
    bool shown() const override { return !hidden_; }
    void wait(std::chrono::milliseconds timeout) override {
        SDL_WaitEventTimeout(nullptr, static_cast<int>(timeout.count()));
    }
    void set_status(std::string_view status) override {
        const std::string title = status.empty() ? title_ : title_ + " (" + std::string(status) + ")";
        SDL_SetWindowTitle(window_.get(), title.c_str());
    }

private:
    void open_renderer(const window_request& r);
    void set_fullscreen(bool on);
    void handle(const SDL_Event& e, screen_events& out);
    void handle_key(SDL_Keycode key, screen_events& out);
    void handle_pointer(const SDL_Event& e, screen_events& out);
    void handle_window(std::uint8_t event, screen_events& out);
    render::point to_canvas(int x, int y) const;

    sdl_video video_;
    std::vector<render::pixel_format> formats_;  // what the painter draws on, preferred first
    std::unique_ptr<SDL_Window, sdl_deleter> window_;
    std::unique_ptr<SDL_Renderer, sdl_deleter> screen_;  // a GPU renderer, or null for the window's surface
    bool fullscreen_ = false;
    std::string title_;                // which show plays; a status is added to it
    bool kiosk_ = false;               // full screen by our own hand: no window manager to ask
    bool fullscreen_pending_ = false;  // placed again once the window first shows
    SDL_Rect windowed_{};              // where the window was before that
    bool hidden_ = false;              // hidden or minimised
    SDL_FingerID finger_ = 0;
    bool finger_down_ = false;

    SDL_Surface* surface_ = nullptr;  // the window's surface (owned by SDL)
    void* pixels_ = nullptr;
    int w_ = 0;
    int h_ = 0;
    render::canvas_view target_;
    render::canvas canvas_;  // with a GPU renderer, or a window surface the painter cannot take
    std::unique_ptr<SDL_Surface, sdl_deleter> aside_;  // canvas_ seen by SDL, blitted to the window
    std::unique_ptr<SDL_Texture, sdl_deleter> texture_;
};

sdl_screen::sdl_screen(const window_request& r)
    : formats_(r.formats.begin(), r.formats.end()), fullscreen_(r.fullscreen), title_(r.title) {
    if (formats_.empty()) throw std::runtime_error("the window driver was given no pixel format to draw in");
    // These draw nowhere: asked for or not, they are no window.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver == "dummy" || driver == "offscreen" || driver == "evdev")
        throw no_window("SDL's video driver is \"" + driver + "\", which shows nothing");

    const SDL_Point size = first_window_size(r);
    window_.reset(SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, size.x, size.y,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window_) throw no_window(SDL_GetError());
    if (r.fullscreen) set_fullscreen(true);
    fullscreen_pending_ = r.fullscreen && kiosk_;
    open_renderer(r);
    follow_screen_size();
}

// Whether a window manager runs on the window's X display (one that would answer a request for
// full screen); true on any other video driver, whose desktops always have one.
bool has_window_manager(SDL_Window* w) {
#ifdef LIGHTSHOW_SDL_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* d = info.info.x11.display;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &items, &left, &data) == Success &&
                       type == XA_WINDOW && items == 1;
    if (data) XFree(data);
    return found;
#else
    (void)w;
    return true;
#endif
}

// Moves and sizes the window at once. On X11 by Xlib itself: SDL leaves a window it has just
// shown where it first put it.
void place(SDL_Window* w, const SDL_Rect& r) {
#ifdef LIGHTSHOW_SDL_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11) {
        XMoveResizeWindow(info.info.x11.display, info.info.x11.window, r.x, r.y, static_cast<unsigned>(r.w),
                          static_cast<unsigned>(r.h));
        XFlush(info.info.x11.display);
        return;
    }
#endif
    SDL_SetWindowSize(w, r.w, r.h);
    SDL_SetWindowPosition(w, r.x, r.y);
}

// Full screen on or off. A window manager does it when asked; with none (a kiosk on a bare X
// server), the window is made borderless and placed over the whole display by hand, and put
// back where it was when it leaves full screen.
void sdl_screen::set_fullscreen(bool on) {
    fullscreen_ = on;
    if (on && !has_window_manager(window_.get())) {
        SDL_GetWindowPosition(window_.get(), &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_.get(), &windowed_.w, &windowed_.h);
        SDL_Rect b{};
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_.get())), &b) != 0) return;
        SDL_SetWindowFullscreen(window_.get(), 0);
        SDL_SetWindowBordered(window_.get(), SDL_FALSE);
        place(window_.get(), b);
        kiosk_ = true;
    } else if (!on && kiosk_) {
        SDL_SetWindowBordered(window_.get(), SDL_TRUE);
        place(window_.get(), windowed_);
        kiosk_ = false;
    } else {
        SDL_SetWindowFullscreen(window_.get(), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
}

// Vsync only where the display refreshes at least as often as the show steps: then a frame never
// waits past its deadline for a refresh, and the steady clock keeps the show's speed. Without a
// GPU (or with one that rasterises on the CPU too) the window's own surface takes the canvas.
void sdl_screen::open_renderer(const window_request& r) {
    SDL_DisplayMode mode{};
    const bool vsync = SDL_GetCurrentDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(window_.get())), &mode) == 0 &&
                       mode.refresh_rate >= r.fps;
    screen_.reset(
        SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_ACCELERATED | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0)));
    if (screen_ && rasterises_in_software(screen_.get())) screen_.reset();
    if (!screen_) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!SDL_GetWindowSurface(window_.get())) {
            // A video driver without a surface of its own (e.g. Wayland): any renderer it has.
            screen_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
            if (!screen_) throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
        }
    }
    if (r.verbose) {
        SDL_RendererInfo info{};
        if (screen_) SDL_GetRendererInfo(screen_.get(), &info);
        const std::string_view name = screen_ ? (info.name ? info.name : "?") : "none (the window's surface)";
        int w = 0, h = 0;
        SDL_GetWindowSize(window_.get(), &w, &h);
        std::fprintf(stderr, "lightshow: window %dx%d on video driver %s, renderer %.*s, display %d Hz, vsync %s\n", w,
                     h, SDL_GetCurrentVideoDriver(), static_cast<int>(name.size()), name.data(), mode.refresh_rate,
                     screen_ && vsync ? "asked" : "not asked");
    }
}

bool sdl_screen::follow_screen_size() {
    if (!screen_) {
        // The window surface is replaced whenever the window is resized; SDL hands back the
        // same one as long as it stays valid, so asking every frame costs nothing.
        SDL_Surface* ws = SDL_GetWindowSurface(window_.get());
        if (!ws) throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
        if (ws == surface_ && ws->w == w_ && ws->h == h_ && ws->pixels == pixels_) return false;
        surface_ = ws;
        pixels_ = ws->pixels;
        w_ = ws->w;
        h_ = ws->h;
        canvas_ = {};
        aside_.reset();
        if (const auto same = painter_format_for(formats_, ws->format->format)) {
            target_ = {static_cast<std::uint8_t*>(ws->pixels), w_, h_, ws->pitch, *same};
        } else {  // another depth: paint aside, SDL converts
            const render::pixel_format f = formats_.front();
            canvas_ = render::canvas(w_, h_, f);
            target_ = canvas_.view();
            aside_.reset(SDL_CreateRGBSurfaceWithFormatFrom(
                canvas_.pixels(), w_, h_, 32, static_cast<int>(canvas_.stride()), sdl_format_of(f, false)));
            if (!aside_) throw std::runtime_error(std::string("cannot make a canvas: ") + SDL_GetError());
            SDL_SetSurfaceBlendMode(aside_.get(), SDL_BLENDMODE_NONE);
        }
        return true;
    }
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(screen_.get(), &w, &h) != 0 || w <= 0 || h <= 0) return false;
    if (w == w_ && h == h_ && !canvas_.empty()) return false;
    const render::pixel_format f = texture_format_for(formats_, screen_.get());
    canvas_ = render::canvas(w, h, f);
    target_ = canvas_.view();
    texture_.reset(SDL_CreateTexture(screen_.get(), sdl_format_of(f, false), SDL_TEXTUREACCESS_STREAMING, w, h));
    if (!texture_) throw std::runtime_error(std::string("cannot make the window's texture: ") + SDL_GetError());
    SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
    w_ = w;
    h_ = h;
    return true;
}

void sdl_screen::present(std::span<const button_label>) {
    if (!screen_) {
        if (aside_) SDL_BlitSurface(aside_.get(), nullptr, surface_, nullptr);
        SDL_UpdateWindowSurface(window_.get());
        return;
    }
    SDL_UpdateTexture(texture_.get(), nullptr, canvas_.pixels(), static_cast<int>(canvas_.stride()));
    SDL_SetRenderDrawColor(screen_.get(), 0, 0, 0, 255);
    SDL_RenderClear(screen_.get());
    SDL_RenderCopy(screen_.get(), texture_.get(), nullptr, nullptr);
    SDL_RenderPresent(screen_.get());
}

// Window points to canvas pixels (they differ on high-density displays).
render::point sdl_screen::to_canvas(int x, int y) const {
    int ww = 0;
    int wh = 0;
    SDL_GetWindowSize(window_.get(), &ww, &wh);
    return {ww > 0 ? x * w_ / ww : x, wh > 0 ? y * h_ / wh : y};
}

screen_events sdl_screen::poll() {
    screen_events out;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        handle(e, out);
        // Full screen asked for at the start: by hand once the window is on the screen, where
        // no window manager took the request.
        if (fullscreen_pending_ && e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            fullscreen_pending_ = false;
            if (!has_window_manager(window_.get())) set_fullscreen(true);
        }
    }
    return out;
}

// A key pressed: q and Esc end the show, f toggles full screen, space pauses, the right arrow
// steps one frame while paused; other keys do nothing.
void sdl_screen::handle_key(SDL_Keycode key, screen_events& out) {
    switch (key) {
        case SDLK_ESCAPE:
        case SDLK_q:
            out.quit = true;
            break;
        case SDLK_f:
            set_fullscreen(!fullscreen_);
            break;
        case SDLK_SPACE:
            out.toggle_pause = !out.toggle_pause;
            break;
        case SDLK_RIGHT:
            out.step = true;
            break;
        default:
            break;
    }
}

// The mouse's primary button and one finger as pointer events, the mouse's motion as hover
// (SDL's mouse events made from touches are left out: the finger's own events count).
void sdl_screen::handle_pointer(const SDL_Event& e, screen_events& out) {
    const auto finger_at = [&] {
        return render::point{static_cast<int>(e.tfinger.x * w_), static_cast<int>(e.tfinger.y * h_)};
    };
    switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID)
                out.pointer.push_back({e.type == SDL_MOUSEBUTTONDOWN, to_canvas(e.button.x, e.button.y)});
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.which != SDL_TOUCH_MOUSEID) out.hover = to_canvas(e.motion.x, e.motion.y);
            break;
        case SDL_FINGERDOWN:
            if (finger_down_) break;  // one finger at a time presses buttons
            finger_down_ = true;
            finger_ = e.tfinger.fingerId;
            out.pointer.push_back({true, finger_at()});
            break;
        case SDL_FINGERUP:
            if (!finger_down_ || e.tfinger.fingerId != finger_) break;
            finger_down_ = false;
            out.pointer.push_back({false, finger_at()});
            break;
        default:
            break;
    }
}

// What happened to the window: resized or uncovered (drawn again), hidden, shown again, left
// by the pointer.
void sdl_screen::handle_window(std::uint8_t event, screen_events& out) {
    switch (event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_EXPOSED:
            out.redraw = true;
            break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
            hidden_ = true;
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (hidden_) out.redraw = true;
            hidden_ = false;
            break;
        case SDL_WINDOWEVENT_LEAVE:
            out.pointer_left = true;
            break;
        default:
            break;
    }
}

// One event, handed to the part that deals with its kind.
void sdl_screen::handle(const SDL_Event& e, screen_events& out) {
    switch (e.type) {
        case SDL_QUIT:
            out.quit = true;
            break;
        case SDL_KEYDOWN:
            handle_key(e.key.keysym.sym, out);
            break;
        case SDL_WINDOWEVENT:
            handle_window(e.window.event, out);
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            out.redraw = true;
            break;
        default:  // the mouse, a finger, or nothing of ours
            handle_pointer(e, out);
            break;
    }
}

}  // namespace
}  // namespace platform

// The module's entry: opens the window, or says why none can be opened here.
extern "C" LIGHTSHOW_MODULE_EXPORT platform::screen* lightshow_open_sdl_window(const platform::window_request* r,
                                                                               std::string* why) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
#if defined(__linux__)
    // Only the display servers the environment names are tried: left to itself SDL tries every
    // driver it has in turn (Wayland's client library printing its complaints on the way) and
    // ends on one that draws nowhere. An explicit SDL_VIDEODRIVER still decides.
    const char* x_display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool chosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (!chosen) {
        if (!(x_display && *x_display) && !(wayland && *wayland)) {
            *why = "no display: DISPLAY and WAYLAND_DISPLAY are not set";
            return nullptr;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland && *wayland ? "wayland,x11" : "x11");
    }
#endif
    try {
        return new platform::sdl_screen(*r);
    } catch (const platform::no_window& e) {
        *why = e.what();
        return nullptr;
    }
}
