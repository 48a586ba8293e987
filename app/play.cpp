// `lightshow play`, also what `lightshow` alone runs: the show in a window, one step per drawn
// frame at a steady pace, with clickable buttons and a few keys; where no window can be opened,
// the same show in the terminal. Both draw through the painter, so they show what `render` writes.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <SDL.h>

#include "app/error_reporter.hpp"
#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "frame_clock.hpp"
#include "render/outputs.hpp"
#include "render/painter.hpp"
#include "render/terminal.hpp"

namespace app {
namespace {

struct play_options {
    std::string build;
    int scene = 0;
    std::string size;                 // empty: 540x960, shrunk to fit the display
    int width = 540;
    int height = 960;
    bool fullscreen = false;
    int fps = 60;
    std::string display;              // "window", "terminal", or empty: a window where possible
    bool verbose = false;
    // For tests and scripted captures (hidden from --help).
    std::int64_t pause_at = 0;        // pause once this frame is shown
    std::int64_t exit_after = 0;      // quit once this frame is shown
    std::string screenshot;           // PNG of the canvas of that frame
};

// Why a window could not be opened: play then falls back to the terminal (unless told not to).
struct no_window : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct sdl_video {
    sdl_video() {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw no_window(SDL_GetError());
    }
    ~sdl_video() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    sdl_video(const sdl_video&) = delete;
    sdl_video& operator=(const sdl_video&) = delete;
};

struct window_deleter {
    void operator()(SDL_Window* w) const noexcept { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const noexcept { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const noexcept { SDL_DestroyTexture(t); }
    void operator()(SDL_Surface* s) const noexcept { SDL_FreeSurface(s); }
};

// What both front ends share: the running world, stepping with error reports, clicks held until
// the scene they were aimed at is the one that will receive them, and the test hooks.
class show {
public:
    show(const play_options& opt, const engine::build& b, std::FILE* report_to)
        : opt_(opt), log_(report_to), world_(b), painter_(b), errors_(report_to, 10 * static_cast<std::int64_t>(opt.fps)) {
        world_.start(opt.scene);
        held_.reserve(8);
    }

    engine::world& world() { return world_; }
    render::painter& painter() { return painter_; }

    // A click on canvas pixel (x, y) of a canvas of that size; taken if it lands on a button.
    void click_at(int width, int height, int x, int y) {
        if (const engine::scene_object* o = painter_.button_at(world_.current(), width, height, x, y))
            held_.push_back(o->name());
    }
    // The name of the object whose button covers canvas pixel (x, y), or empty.
    std::string button_name_at(int width, int height, int x, int y) const {
        const engine::scene_object* o = painter_.button_at(world_.current(), width, height, x, y);
        return o ? o->name() : std::string();
    }
    void click(const std::string& object) { held_.push_back(object); }

    // One frame of the show. A click made while a scene load is pending would land on the scene
    // being loaded, not the one that was clicked, so clicks wait a frame after any click.
    void step() {
        if (!held_.empty() && !clicked_last_frame_) {
            for (const std::string& name : held_)
                if (world_.find_button(name)) world_.queue_click(name);
            held_.clear();
            clicked_last_frame_ = true;
        } else {
            clicked_last_frame_ = false;
        }
        const int scene_before = world_.scene_index();
        const engine::scene* before = &world_.current();
        try {
            world_.step();
        } catch (const engine::input_error& e) {
            std::fprintf(log_, "lightshow: click ignored: %s\n", e.what());
        }
        errors_.after_step(world_.current(), world_.frame());
        if (opt_.verbose && (world_.frame() == 1 || &world_.current() != before ||
                             world_.scene_index() != scene_before))
            std::fprintf(log_, "lightshow: frame %lld: scene %d (%s)\n", static_cast<long long>(world_.frame()),
                         world_.scene_index(), world_.current().desc().path.c_str());
    }

    void finish() { errors_.finish(); }

    // After frame `frame()` is shown: whether the hooks pause or end the show here.
    bool pause_now() const { return opt_.pause_at > 0 && world_.frame() == opt_.pause_at; }
    bool exit_now() const { return opt_.exit_after > 0 && world_.frame() >= opt_.exit_after; }

    // Writes the canvas as the screenshot file, if one was asked for (once).
    void screenshot(const render::canvas_view& canvas) {
        if (opt_.screenshot.empty() || shot_taken_) return;
        shot_taken_ = true;
        if (canvas.format == render::pixel_format::rgba)
            render::write_png(opt_.screenshot, canvas);
        else
            render::write_png(opt_.screenshot, render::converted(canvas, render::pixel_format::rgba));
        if (opt_.verbose)
            std::fprintf(log_, "lightshow: frame %lld written to %s\n", static_cast<long long>(world_.frame()),
                         opt_.screenshot.c_str());
    }

private:
    const play_options& opt_;
    std::FILE* log_;                  // where messages go while the show runs
    engine::world world_;
    render::painter painter_;
    app::error_reporter errors_;
    std::vector<std::string> held_;
    bool clicked_last_frame_ = false;
    bool shot_taken_ = false;
};

// Frame times for --verbose: every ten seconds, frames shown, their rate, and the draw time.
class frame_stats {
public:
    explicit frame_stats(bool on) : on_(on), since_(std::chrono::steady_clock::now()) {}
    void add(std::chrono::steady_clock::duration draw) {
        if (!on_) return;
        const double ms = std::chrono::duration<double, std::milli>(draw).count();
        total_ms_ += ms;
        max_ms_ = std::max(max_ms_, ms);
        ++frames_;
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - since_).count();
        if (s >= 10.0) {
            std::fprintf(stderr, "lightshow: %d frames in %.1f s (%.2f fps), drawing %.2f ms mean, %.2f ms max\n",
                         frames_, s, frames_ / s, total_ms_ / frames_, max_ms_);
            *this = frame_stats(true);
        }
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point since_;
    int frames_ = 0;
    double total_ms_ = 0.0;
    double max_ms_ = 0.0;
};

// The window's first size: as asked, or 540x960 shrunk (aspect kept) to fit the usable display.
SDL_Point first_window_size(const play_options& opt) {
    if (!opt.size.empty()) return {opt.width, opt.height};
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return {540, 960};
    const double room_h = std::max(100, usable.h - 48);  // leave room for the title bar
    const double scale = std::min({1.0, usable.w / 540.0, room_h / 960.0});
    return {static_cast<int>(540 * scale + 0.5), static_cast<int>(960 * scale + 0.5)};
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
std::optional<render::pixel_format> painter_format_for(Uint32 sdl_format) {
    for (const render::pixel_format f : render::painter::formats())
        if (sdl_format == sdl_format_of(f, false) || sdl_format == sdl_format_of(f, true)) return f;
    return std::nullopt;
}

// The painter format a renderer takes as a streaming texture: the first the painter draws on
// that the renderer lists (SDL converts any other on upload, so the first is a sound default).
render::pixel_format texture_format_for(SDL_Renderer* r) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(r, &info) == 0)
        for (const render::pixel_format f : render::painter::formats())
            for (Uint32 k = 0; k < info.num_texture_formats; ++k)
                if (info.texture_formats[k] == sdl_format_of(f, false)) return f;
    return render::painter::formats().front();
}

// Puts painted frames in the window, pixel for pixel. Without a GPU the painter draws straight
// into the window's own surface when that holds a format the painter draws on, so frames go to
// the screen with no copy or conversion of ours; with a GPU renderer, into a canvas streamed to
// a texture. The target is always the window's drawable size, made afresh when that changes.
class window_output {
public:
    // `screen` is the GPU renderer to use, or null for the window's surface.
    window_output(SDL_Window* window, SDL_Renderer* screen) : window_(window), screen_(screen) {}

    // Follows the window's drawable size; true when the target is new (its pixels undefined).
    bool fit() {
        if (!screen_) {
            // The window surface is replaced whenever the window is resized; SDL hands back the
            // same one as long as it stays valid, so asking every frame costs nothing.
            SDL_Surface* ws = SDL_GetWindowSurface(window_);
            if (!ws) throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
            if (ws == surface_ && ws->w == w_ && ws->h == h_ && ws->pixels == pixels_) return false;
            surface_ = ws;
            pixels_ = ws->pixels;
            w_ = ws->w;
            h_ = ws->h;
            canvas_ = {};
            aside_.reset();
            if (const auto same = painter_format_for(ws->format->format)) {
                target_ = {static_cast<std::uint8_t*>(ws->pixels), w_, h_, ws->pitch, *same};
            } else {  // another depth: paint aside, SDL converts
                const render::pixel_format f = render::painter::formats().front();
                canvas_ = render::canvas(w_, h_, f);
                target_ = canvas_.view();
                aside_.reset(SDL_CreateRGBSurfaceWithFormatFrom(canvas_.pixels(), w_, h_, 32,
                                                                static_cast<int>(canvas_.stride()),
                                                                sdl_format_of(f, false)));
                if (!aside_) throw std::runtime_error(std::string("cannot make a canvas: ") + SDL_GetError());
                SDL_SetSurfaceBlendMode(aside_.get(), SDL_BLENDMODE_NONE);
            }
            return true;
        }
        int w = 0;
        int h = 0;
        if (SDL_GetRendererOutputSize(screen_, &w, &h) != 0 || w <= 0 || h <= 0) return false;
        if (w == w_ && h == h_ && !canvas_.empty()) return false;
        const render::pixel_format f = texture_format_for(screen_);
        canvas_ = render::canvas(w, h, f);
        target_ = canvas_.view();
        texture_.reset(SDL_CreateTexture(screen_, sdl_format_of(f, false), SDL_TEXTUREACCESS_STREAMING, w, h));
        if (!texture_) throw std::runtime_error(std::string("cannot make the window's texture: ") + SDL_GetError());
        SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
        w_ = w;
        h_ = h;
        return true;
    }

    // What the painter draws the frame on; what the window shows once presented.
    const render::canvas_view& target() const { return target_; }
    int width() const { return w_; }
    int height() const { return h_; }

    // Shows the target as it stands.
    void present() {
        if (!screen_) {
            if (aside_) SDL_BlitSurface(aside_.get(), nullptr, surface_, nullptr);
            SDL_UpdateWindowSurface(window_);
            return;
        }
        SDL_UpdateTexture(texture_.get(), nullptr, canvas_.pixels(), static_cast<int>(canvas_.stride()));
        SDL_SetRenderDrawColor(screen_, 0, 0, 0, 255);
        SDL_RenderClear(screen_);
        SDL_RenderCopy(screen_, texture_.get(), nullptr, nullptr);
        SDL_RenderPresent(screen_);
    }

private:
    SDL_Window* window_;
    SDL_Renderer* screen_;
    SDL_Surface* surface_ = nullptr;  // the window's surface (owned by SDL)
    void* pixels_ = nullptr;
    int w_ = 0;
    int h_ = 0;
    render::canvas_view target_;
    render::canvas canvas_;           // with a GPU renderer, or a window surface the painter cannot take
    std::unique_ptr<SDL_Surface, window_deleter> aside_;  // canvas_ seen by SDL, blitted to the window
    std::unique_ptr<SDL_Texture, window_deleter> texture_;
};

int run_window(const play_options& opt, const engine::build& b, bool explicit_window) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
#if defined(__linux__)
    // With no display server named, SDL would only reach the console's own screen (or nothing);
    // an explicit SDL_VIDEODRIVER still decides.
    if (!explicit_window && !std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        throw no_window("no display: DISPLAY and WAYLAND_DISPLAY are not set");
#endif
    sdl_video video;
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!explicit_window && (driver == "dummy" || driver == "offscreen"))
        throw no_window("SDL's video driver is \"" + driver + "\", which shows nothing");

    const SDL_Point size = first_window_size(opt);
    std::unique_ptr<SDL_Window, window_deleter> window(SDL_CreateWindow(
        "lightshow", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, size.x, size.y,
        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (opt.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0)));
    if (!window) throw no_window(SDL_GetError());

    // Vsync only where the display refreshes at least as often as the show steps: then a frame
    // never waits past its deadline for a refresh, and the steady clock keeps the show's speed.
    SDL_DisplayMode mode{};
    const bool vsync = SDL_GetCurrentDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(window.get())), &mode) == 0 &&
                       mode.refresh_rate >= opt.fps;
    std::unique_ptr<SDL_Renderer, window_deleter> screen(SDL_CreateRenderer(
        window.get(), -1, SDL_RENDERER_ACCELERATED | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0)));
    if (screen && rasterises_in_software(screen.get())) {
        // Our frames are drawn on the CPU already; a GL that also rasterises on the CPU only adds
        // a costly texture upload. The window's own surface takes the canvas directly.
        screen.reset();
    }
    if (!screen) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!SDL_GetWindowSurface(window.get())) {
            // A video driver without a surface of its own (e.g. Wayland): any renderer it has.
            screen.reset(SDL_CreateRenderer(window.get(), -1, 0));
            if (!screen) throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
        }
    }

    if (opt.verbose) {
        SDL_RendererInfo info{};
        if (screen) SDL_GetRendererInfo(screen.get(), &info);
        const std::string_view name = screen ? (info.name ? info.name : "?") : "none (the window's surface)";
        std::fprintf(stderr, "lightshow: window %dx%d on video driver %s, renderer %.*s, display %d Hz, vsync %s\n",
                     size.x, size.y, driver.c_str(), static_cast<int>(name.size()), name.data(), mode.refresh_rate,
                     screen && vsync ? "asked" : "not asked");
    }

    show s(opt, b, stderr);
    window_output out(window.get(), screen.get());
    // Window points to canvas pixels (they differ on high-density displays).
    auto to_canvas = [&](int x, int y) {
        int ww = 0;
        int wh = 0;
        SDL_GetWindowSize(window.get(), &ww, &wh);
        return SDL_Point{ww > 0 ? x * out.width() / ww : x, wh > 0 ? y * out.height() / wh : y};
    };

    out.fit();
    frame_clock pace(opt.fps);
    frame_stats stats(opt.verbose);
    bool paused = false;
    bool step_once = false;
    bool redraw = false;
    bool fullscreen = opt.fullscreen;
    // A button is clicked when the press and the release both land on it (by name, so a scene
    // switch in between cannot leave a dangling object behind).
    std::string pressed;
    SDL_FingerID finger = 0;
    std::string touched;

    for (bool running = true; running;) {
        const int cw = out.width();  // the canvas the events' pixels are taken on
        const int ch = out.height();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_QUIT: running = false; break;
                case SDL_KEYDOWN:
                    switch (e.key.keysym.sym) {
                        case SDLK_ESCAPE:
                        case SDLK_q: running = false; break;
                        case SDLK_f:
                            fullscreen = !fullscreen;
                            SDL_SetWindowFullscreen(window.get(), fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                            break;
                        case SDLK_SPACE:
                            paused = !paused;
                            if (!paused) pace.restart();
                            break;
                        case SDLK_RIGHT:
                            if (paused) step_once = true;
                            break;
                        default: break;
                    }
                    break;
                case SDL_MOUSEBUTTONDOWN:
                    if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID) {
                        const SDL_Point p = to_canvas(e.button.x, e.button.y);
                        pressed = s.button_name_at(cw, ch, p.x, p.y);
                    }
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID && !pressed.empty()) {
                        const SDL_Point p = to_canvas(e.button.x, e.button.y);
                        if (s.button_name_at(cw, ch, p.x, p.y) == pressed) s.click(pressed);
                        pressed.clear();
                    }
                    break;
                case SDL_FINGERDOWN:
                    finger = e.tfinger.fingerId;
                    touched = s.button_name_at(cw, ch, static_cast<int>(e.tfinger.x * cw), static_cast<int>(e.tfinger.y * ch));
                    break;
                case SDL_FINGERUP:
                    if (!touched.empty() && e.tfinger.fingerId == finger &&
                        s.button_name_at(cw, ch, static_cast<int>(e.tfinger.x * cw), static_cast<int>(e.tfinger.y * ch)) == touched)
                        s.click(touched);
                    touched.clear();
                    break;
                case SDL_WINDOWEVENT:
                    if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED ||
                        e.window.event == SDL_WINDOWEVENT_EXPOSED)
                        redraw = true;
                    break;
                case SDL_RENDER_TARGETS_RESET:
                case SDL_RENDER_DEVICE_RESET: redraw = true; break;
                default: break;
            }
        }
        if (!running) break;
        if (out.fit()) redraw = true;

        if (!paused || step_once) {
            step_once = false;
            s.step();
            const auto t0 = std::chrono::steady_clock::now();
            s.painter().draw(s.world().current(), out.target());
            stats.add(std::chrono::steady_clock::now() - t0);
            out.present();
            redraw = false;
            if (s.pause_now()) {
                paused = true;
                s.screenshot(out.target());
                if (opt.verbose)
                    std::fprintf(stderr, "lightshow: paused at frame %lld\n", static_cast<long long>(s.world().frame()));
            }
            if (s.exit_now()) {
                s.screenshot(out.target());
                break;
            }
        } else if (redraw) {
            s.painter().draw(s.world().current(), out.target());
            out.present();
            redraw = false;
        }
        if (paused)
            SDL_WaitEventTimeout(nullptr, 100);
        else
            pace.wait();
    }
    s.finish();
    return 0;
}

int run_terminal(const play_options& opt, const engine::build& b) {
    if (!isatty(STDOUT_FILENO))
        throw std::runtime_error("the terminal view needs a terminal on stdout; `lightshow render --frames N --out "
                                 "FILE` writes the show to a file");
    // Error reports written to the terminal would tear the picture: while it shows the show they
    // wait in memory and follow it out. Sent elsewhere, they go at once.
    char* reports = nullptr;
    std::size_t reports_size = 0;
    std::FILE* report_to = isatty(STDERR_FILENO) ? open_memstream(&reports, &reports_size) : nullptr;
    int status = 0;
    {
        show s(opt, b, report_to ? report_to : stderr);
        render::terminal_view view;
        render::canvas canvas;
        frame_clock pace(opt.fps);
        std::vector<render::terminal_label> labels;
        bool paused = false;
        for (;;) {
            const render::point size = view.canvas_size();
            bool redraw = false;
            if (canvas.empty() || canvas.width() != size.x || canvas.height() != size.y) {
                canvas = render::canvas(size.x, size.y);
                redraw = true;
            }
            const render::terminal_input in = view.poll_input();
            if (in.quit) break;
            if (in.toggle_pause) {
                paused = !paused;
                if (!paused) pace.restart();
            }
            for (const render::point& p : in.clicks) s.click_at(canvas.width(), canvas.height(), p.x, p.y);
            const bool stepping = !paused || in.step;
            if (stepping) s.step();
            if (stepping || redraw) {
                s.painter().draw(s.world().current(), canvas);
                labels.clear();
                for (const engine::scene_object& o : s.world().current().objects()) {
                    if (!o.active() || !o.button()) continue;
                    const render::rect r = render::painter::button_rect(s.world().current(), o, canvas.width(), canvas.height());
                    labels.push_back({o.button()->label, r.x + r.w / 2, r.y + r.h / 2});
                }
                view.show(canvas, labels);
            }
            if (stepping && s.pause_now()) {
                paused = true;
                s.screenshot(canvas);
            }
            if (stepping && s.exit_now()) {
                s.screenshot(canvas);
                break;
            }
            if (paused)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            else
                pace.wait();
        }
        s.finish();
    }
    if (report_to) {
        std::fclose(report_to);
        if (reports_size) std::fwrite(reports, 1, reports_size, stderr);
        std::free(reports);
    }
    return status;
}

int run_play(play_options opt) {
    const engine::build b = engine::load_build(
        opt.build.empty() ? engine::default_build_file() : std::filesystem::path(opt.build), components());
    engine::world(b).start(opt.scene);  // a scene the build lacks is bad input, whatever shows it
    if (opt.display == "terminal") return run_terminal(opt, b);
    try {
        return run_window(opt, b, opt.display == "window");
    } catch (const no_window& e) {
        if (opt.display == "window") throw std::runtime_error(std::string("cannot open a window: ") + e.what());
        if (!isatty(STDOUT_FILENO))
            throw std::runtime_error(std::string("no window could be opened (") + e.what() +
                                     ") and stdout is not a terminal; `lightshow render --frames N --out FILE` "
                                     "writes the show to a file");
        std::fprintf(stderr, "lightshow: no window could be opened (%s); playing in the terminal\n", e.what());
        return run_terminal(opt, b);
    }
}

}  // namespace

void add_play_command(CLI::App& root, command& chosen) {
    auto opt = std::make_shared<play_options>();
    CLI::App* sub = root.add_subcommand(
        "play", "Play the show in a window (the default when no subcommand is given), or in the terminal "
                "where no window can be opened.");
    add_build_option(*sub, opt->build);
    add_scene_option(*sub, opt->scene);
    sub->add_option("--size", opt->size,
                    "window size in pixels (default: 540x960, shrunk to fit the display)")
        ->type_name("WxH")
        ->check([opt](const std::string& text) { return parse_size(text, opt->width, opt->height); });
    sub->add_flag("--fullscreen", opt->fullscreen, "start full screen (the f key toggles it)");
    sub->add_option("--fps", opt->fps, "show steps per second, whatever the display's refresh rate")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    sub->add_option("--display", opt->display,
                    "where to show it: window, or terminal (24-bit colour half-block cells); default: a "
                    "window, or the terminal where none can be opened")
        ->check(CLI::IsMember({"window", "terminal"}));
    sub->add_flag("--verbose", opt->verbose, "report scene changes and frame times on stderr");
    sub->add_option("--pause-at", opt->pause_at, "pause once frame N is shown")->group("")
        ->check(CLI::PositiveNumber);
    sub->add_option("--exit-after", opt->exit_after, "quit once frame N is shown")->group("")
        ->check(CLI::PositiveNumber);
    sub->add_option("--screenshot", opt->screenshot, "write the canvas of the --pause-at or --exit-after frame as PNG")
        ->group("");
    sub->footer(
        "Keys: Esc or q quits, f toggles full screen, space pauses, the right arrow steps one frame while\n"
        "paused. Click or touch a button to switch scenes. In the terminal: q or Ctrl-C quits, space and the\n"
        "right arrow as in the window, and a mouse click presses a button.");
    sub->callback([opt, &chosen] { chosen = [opt] { return run_play(*opt); }; });
}

}  // namespace app
