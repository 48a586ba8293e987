// The Wayland driver for the desktop background: one layer-shell surface on every output (on the
// background layer, or the bottom one so desktop icons stay above it), each anchored to its
// output's four edges and drawn at its size times its scale on shared-memory buffers. It takes
// no input (an empty input region, no keyboard) and draws an output only when the compositor
// asks for a frame, so a covered or switched-off output costs nothing. Outputs that come, go or
// change size or scale are followed; the compositor going away ends the show with a reason. It has
// no keys, no labels in text and no title. Built as a module like the other window drivers.
// Implements: resize and scale (each output's own), hidden detection (an output is drawn only on
// the compositor's frame callback), several outputs. Lacks: keys, pointer, labels as text, full
// screen, a title; signals are the program's own (files/end_signals.hpp), as for every screen.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "layer-shell-client.h"
#include "module_entry.hpp"
#include "screens/screen.hpp"

namespace platform {
namespace {

// One shared-memory buffer the painter draws in and the compositor shows.
struct shm_buffer {
    wl_buffer* buffer = nullptr;
    std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    int width = 0;
    int height = 0;
    bool busy = false;  // the compositor holds it until it sends release

    ~shm_buffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (data) munmap(data, bytes);
    }
};

class wayland_screen;

// An output and the background surface on it.
struct output {
    wayland_screen* owner = nullptr;
    std::uint32_t global = 0;  // the registry's name for it
    wl_output* wl = nullptr;
    std::string name;  // as the compositor calls it (HEADLESS-1, DP-2), once told
    int scale = 1;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    int width = 0;  // surface units, from the last configure
    int height = 0;
    bool configured = false;
    bool frame_due = false;  // the compositor asked for a frame (or none was drawn yet)
    wl_callback* frame = nullptr;
    std::vector<std::unique_ptr<shm_buffer>> buffers;
    shm_buffer* next = nullptr;  // what the next frame is drawn in (follow_screen_size() picks it)
    bool stale = true;           // what it shows is not at its size and scale now
    bool drawn = false;          // next was handed to the painter since follow_screen_size()

    ~output() {
        buffers.clear();
        if (frame) wl_callback_destroy(frame);
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (surface) wl_surface_destroy(surface);
        if (wl) wl_output_release_or_destroy();
    }
    void wl_output_release_or_destroy() {
        if (wl_output_get_version(wl) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(wl);
        else
            wl_output_destroy(wl);
    }
};

class wayland_screen final : public screen {
public:
    explicit wayland_screen(const wayland_request& r);
    ~wayland_screen() override;

    bool follow_screen_size() override;
    render::canvas_view canvas() override;
    std::size_t surfaces() const override { return outputs_.size(); }
    render::canvas_view canvas_of(std::size_t i) override;
    bool wants_frame(std::size_t i) const override;
    void present(std::span<const button_label>) override;
    screen_events poll() override;
    bool shown() const override;
    void wait(std::chrono::milliseconds timeout) override;

    // What the listeners tell.
    void add_global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    void remove_global(std::uint32_t name);
    void configured(output& o, std::uint32_t serial, std::uint32_t width, std::uint32_t height);
    void closed(output& o);
    void frame_done(output& o);

private:
    void add_surface(output& o);
    shm_buffer* free_buffer(output& o, int width, int height, bool& made);
    std::unique_ptr<shm_buffer> make_buffer(int width, int height);
    void read_events(int timeout_ms);
    void disconnect();

    bool verbose_ = false;
    std::uint32_t layer_ = ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* shell_ = nullptr;
    std::vector<std::unique_ptr<output>> outputs_;
    bool ready_ = false;  // the globals are bound: a new output gets its surface at once
    std::string lost_;    // why the connection to the compositor broke, once it did
};

// The listeners, each handing its event to the screen or the output it was set up for.
void on_global(void* s, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t version) {
    static_cast<wayland_screen*>(s)->add_global(r, name, interface, version);
}
void on_global_remove(void* s, wl_registry*, std::uint32_t name) {
    static_cast<wayland_screen*>(s)->remove_global(name);
}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

void on_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void on_mode(void*, wl_output*, std::uint32_t, int32_t, int32_t, int32_t) {}
void on_output_done(void*, wl_output*) {}
void on_scale(void* o, wl_output*, int32_t scale) {
    static_cast<output*>(o)->scale = std::clamp(scale, 1, 16);
    static_cast<output*>(o)->stale = true;
}
void on_name(void* o, wl_output*, const char* name) { static_cast<output*>(o)->name = name; }
void on_description(void*, wl_output*, const char*) {}
const wl_output_listener output_listener = {on_geometry, on_mode, on_output_done, on_scale, on_name, on_description};

void on_configure(void* o, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t w, std::uint32_t h) {
    static_cast<output*>(o)->owner->configured(*static_cast<output*>(o), serial, w, h);
}
void on_closed(void* o, zwlr_layer_surface_v1*) { static_cast<output*>(o)->owner->closed(*static_cast<output*>(o)); }
const zwlr_layer_surface_v1_listener layer_listener = {on_configure, on_closed};

void on_frame_done(void* o, wl_callback*, std::uint32_t) {
    static_cast<output*>(o)->owner->frame_done(*static_cast<output*>(o));
}
const wl_callback_listener frame_listener = {on_frame_done};

void on_release(void* b, wl_buffer*) { static_cast<shm_buffer*>(b)->busy = false; }
const wl_buffer_listener buffer_listener = {on_release};

wayland_screen::wayland_screen(const wayland_request& r) : verbose_(r.verbose) {
    if (r.bottom_layer) layer_ = ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM;
    bool bgra = false;
    for (const render::pixel_format f : r.formats) bgra = bgra || f == render::pixel_format::bgra;
    if (!bgra) throw std::runtime_error("the painter draws no format a Wayland buffer holds");
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        throw std::runtime_error("cannot connect to the Wayland display \"" + std::string(name ? name : "wayland-0") +
                                 "\": " + std::strerror(errno));
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registry_listener, this);
    wl_display_roundtrip(display_);  // the globals
    wl_display_roundtrip(display_);  // the outputs' names and scales
    if (!shell_ || !compositor_ || !shm_) {
        const std::string what = !shell_        ? "the layer-shell protocol (zwlr_layer_shell_v1)"
                                 : !compositor_ ? "a compositor of version 3 or later"
                                                : "shared-memory buffers";
        disconnect();
        throw std::runtime_error(
            "this Wayland compositor offers no " + what +
            ", so the show cannot be its background (wlroots compositors such as sway, and KDE Plasma, offer it; "
            "GNOME does not)");
    }
    for (auto& o : outputs_) add_surface(*o);
    ready_ = true;
    wl_display_flush(display_);
    if (verbose_)
        std::fprintf(stderr, "lightshow: Wayland background on %zu output(s), %s layer\n", outputs_.size(),
                     r.bottom_layer ? "bottom" : "background");
}

wayland_screen::~wayland_screen() { disconnect(); }

void wayland_screen::disconnect() {
    outputs_.clear();
    if (shell_) {
        if (zwlr_layer_shell_v1_get_version(shell_) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
            zwlr_layer_shell_v1_destroy(shell_);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(shell_));
    }
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    display_ = nullptr;
}

void wayland_screen::add_global(wl_registry* registry, std::uint32_t name, const char* interface,
                                std::uint32_t version) {
    const std::string_view i(interface);
    if (i == wl_compositor_interface.name && version >= 3) {
        compositor_ = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4u > version ? version : 4u));
    } else if (i == wl_shm_interface.name) {
        shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (i == zwlr_layer_shell_v1_interface.name) {
        shell_ = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 3u)));
    } else if (i == wl_output_interface.name && version >= 2) {
        auto o = std::make_unique<output>();
        o->owner = this;
        o->global = name;
        o->wl = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(o->wl, &output_listener, o.get());
        if (ready_) add_surface(*o);  // an output plugged in while the show runs
        outputs_.push_back(std::move(o));
    }
}

void wayland_screen::remove_global(std::uint32_t name) {
    const auto gone = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->global == name; });
    if (gone == outputs_.end()) return;
    if (verbose_) std::fprintf(stderr, "lightshow: output %s is gone\n", (*gone)->name.c_str());
    outputs_.erase(gone);
}

// The background surface on `o`: the whole output, under everything, reserving no room, no input.
void wayland_screen::add_surface(output& o) {
    o.surface = wl_compositor_create_surface(compositor_);
    wl_region* nothing = wl_compositor_create_region(compositor_);
    wl_surface_set_input_region(o.surface, nothing);
    wl_region_destroy(nothing);
    o.layer = zwlr_layer_shell_v1_get_layer_surface(shell_, o.surface, o.wl, layer_, "wallpaper");
    zwlr_layer_surface_v1_add_listener(o.layer, &layer_listener, &o);
    zwlr_layer_surface_v1_set_anchor(o.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                  ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                  ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(o.layer, 0, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(o.layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(o.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    wl_surface_commit(o.surface);  // no buffer yet: asks for the first configure
}

void wayland_screen::configured(output& o, std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
    zwlr_layer_surface_v1_ack_configure(o.layer, serial);
    const int w = static_cast<int>(std::min(width, 16384u));
    const int h = static_cast<int>(std::min(height, 16384u));
    o.frame_due = o.frame_due || !o.frame;  // a new size is drawn at once unless a frame is pending
    if (o.configured && w == o.width && h == o.height) return;
    o.width = w;
    o.height = h;
    o.configured = w > 0 && h > 0;
    o.stale = true;
    if (verbose_)
        std::fprintf(stderr, "lightshow: output %s: %dx%d at scale %d\n", o.name.c_str(), o.width, o.height, o.scale);
}

void wayland_screen::closed(output& o) {
    if (verbose_) std::fprintf(stderr, "lightshow: output %s closed its background\n", o.name.c_str());
    const std::uint32_t global = o.global;
    remove_global(global);
}

void wayland_screen::frame_done(output& o) {
    wl_callback_destroy(o.frame);
    o.frame = nullptr;
    o.frame_due = true;
}

std::unique_ptr<shm_buffer> wayland_screen::make_buffer(int width, int height) {
    auto b = std::make_unique<shm_buffer>();
    b->width = width;
    b->height = height;
    b->bytes = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
    const int fd = memfd_create("lightshow-background", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("cannot make a shared-memory buffer: ") + std::strerror(errno));
    if (ftruncate(fd, static_cast<off_t>(b->bytes)) != 0) {
        close(fd);
        throw std::runtime_error(std::string("cannot size a shared-memory buffer: ") + std::strerror(errno));
    }
    void* data = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        throw std::runtime_error(std::string("cannot map a shared-memory buffer: ") + std::strerror(errno));
    }
    b->data = static_cast<std::uint8_t*>(data);
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(b->bytes));
    // XRGB8888 is B, G, R, X in memory on every byte order: the painter's bgra, alpha ignored.
    b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(b->buffer, &buffer_listener, b.get());
    return b;
}

// A buffer of that size the compositor does not hold; buffers of another size go once free.
shm_buffer* wayland_screen::free_buffer(output& o, int width, int height, bool& made) {
    std::erase_if(o.buffers, [&](const auto& b) { return !b->busy && (b->width != width || b->height != height); });
    for (auto& b : o.buffers)
        if (!b->busy) return b.get();
    if (o.buffers.size() >= 4) return nullptr;  // the compositor holds them all: wait for a release
    o.buffers.push_back(make_buffer(width, height));
    made = true;
    return o.buffers.back().get();
}

bool wayland_screen::follow_screen_size() {
    bool made = false;
    for (auto& o : outputs_) {
        o->next = o->configured ? free_buffer(*o, o->width * o->scale, o->height * o->scale, made) : nullptr;
        o->drawn = false;
        made = made || (o->stale && o->next && o->frame_due);  // so a paused show draws it anew
    }
    return made;
}

// The first output's buffer, to look at (its size): drawing goes through canvas_of().
render::canvas_view wayland_screen::canvas() {
    if (outputs_.empty()) return {};
    const output& o = *outputs_[0];
    if (!o.next) return {nullptr, o.width * o.scale, o.height * o.scale, 0, render::pixel_format::bgra};
    return {o.next->data, o.next->width, o.next->height, static_cast<std::ptrdiff_t>(o.next->width) * 4,
            render::pixel_format::bgra};
}

// The buffer the next frame of output i is drawn in (present() shows it); while there is none, no
// pixels but the size.
render::canvas_view wayland_screen::canvas_of(std::size_t i) {
    if (i >= outputs_.size()) return {};
    output& o = *outputs_[i];
    if (!o.next) return {nullptr, o.width * o.scale, o.height * o.scale, 0, render::pixel_format::bgra};
    o.drawn = true;
    return {o.next->data, o.next->width, o.next->height, static_cast<std::ptrdiff_t>(o.next->width) * 4,
            render::pixel_format::bgra};
}

bool wayland_screen::wants_frame(std::size_t i) const {
    const output& o = *outputs_[i];
    return o.configured && o.frame_due && o.next;
}

bool wayland_screen::shown() const {
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        if (wants_frame(i)) return true;
    return false;
}

// Each drawn buffer goes to its surface with a request for the next frame callback.
void wayland_screen::present(std::span<const button_label>) {
    for (auto& o : outputs_) {
        if (!o->drawn || !o->configured || !o->next || !o->frame_due) continue;
        wl_surface_set_buffer_scale(o->surface, o->scale);
        wl_surface_attach(o->surface, o->next->buffer, 0, 0);
        wl_surface_damage_buffer(o->surface, 0, 0, o->next->width, o->next->height);
        o->frame = wl_surface_frame(o->surface);
        wl_callback_add_listener(o->frame, &frame_listener, o.get());
        wl_surface_commit(o->surface);
        o->next->busy = true;
        o->next = nullptr;
        o->frame_due = false;
        o->stale = false;
        o->drawn = false;
    }
    wl_display_flush(display_);
}

// Reads what the compositor sent, waiting up to `timeout_ms` for it, and hands it to the listeners.
void wayland_screen::read_events(int timeout_ms) {
    if (!lost_.empty()) return;
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN))  // an end signal cuts the wait short
        wl_display_read_events(display_);
    else
        wl_display_cancel_read(display_);
    if (wl_display_dispatch_pending(display_) < 0 || wl_display_get_error(display_))
        lost_ = "the connection to the Wayland compositor broke: " +
                std::string(std::strerror(wl_display_get_error(display_)));
}

screen_events wayland_screen::poll() {
    read_events(0);
    screen_events out;
    out.lost = lost_;
    return out;
}

void wayland_screen::wait(std::chrono::milliseconds timeout) { read_events(static_cast<int>(timeout.count())); }

}  // namespace
}  // namespace platform

extern "C" LIGHTSHOW_MODULE_EXPORT platform::screen* lightshow_open_wayland_background(
    const platform::wayland_request* r, std::string* why) {
    try {
        return new platform::wayland_screen(*r);
    } catch (const std::runtime_error& e) {
        *why = e.what();
        return nullptr;
    }
}
