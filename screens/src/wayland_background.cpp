// The Wayland driver for the desktop background: one layer-shell surface on every output (on the
// background layer, or the bottom one so desktop icons stay above it), each anchored to its
// output's four edges and drawn at its size times its scale on shared-memory buffers. It takes
// no input (an empty input region, no keyboard) and draws an output only when the compositor
// asks for a frame, so a covered or switched-off output costs nothing. Outputs that come, go or
// change size or scale are followed; the compositor going away ends the show with a reason. It has
// no keys, no labels in text and no title. Built as a module like the other window drivers.
// With span, the outputs are one canvas the size of their bounding box in the desktop (where each
// lies, from xdg-output), drawn at the largest output scale, and each output shows its part.
// Implements: resize and scale (each output's own), hidden detection (an output is drawn only on
// the compositor's frame callback), several outputs, one canvas across them. Lacks: keys, pointer, labels as text, full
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
#include "span_layout.hpp"
#include "wayland_shm.hpp"
#include "xdg-output-client.h"

namespace platform {
namespace {

class wayland_screen;

// An output and the background surface on it.
struct output {
    wayland_screen* owner = nullptr;
    std::uint32_t global = 0;  // the registry's name for it
    wl_output* wl = nullptr;
    std::string name;  // as the compositor calls it (HEADLESS-1, DP-2), once told
    int scale = 1;
    zxdg_output_v1* place = nullptr;  // where it lies in the desktop (for span)
    int x = 0;                        // its top-left corner there, in surface units
    int y = 0;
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
    bool missed = false;         // span: the one canvas was drawn while it had no frame due
    bool drawn = false;          // next was handed to the painter since follow_screen_size()

    ~output() {
        buffers.clear();
        if (frame) wl_callback_destroy(frame);
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (place) zxdg_output_v1_destroy(place);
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
    std::size_t surfaces() const override { return spanning_ ? 1 : outputs_.size(); }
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
    void placed(output& o, int x, int y);

private:
    void place(output& o);
    bool due(const output& o) const { return o.configured && o.frame_due && o.next; }
    bool follow_span_size();
    void show(output& o, int scale);
    void add_surface(output& o);
    shm_buffer* free_buffer(output& o, int width, int height, bool& made);
    void read_events(int timeout_ms);
    void disconnect();

    bool verbose_ = false;
    std::uint32_t layer_ = ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* shell_ = nullptr;
    zxdg_output_manager_v1* places_ = nullptr;
    std::vector<std::unique_ptr<output>> outputs_;
    bool ready_ = false;  // the globals are bound: a new output gets its surface at once
    std::string lost_;    // why the connection to the compositor broke, once it did

    // With spanning: the one canvas, its place in the desktop and the scale it is drawn at.
    bool spanning_ = false;
    span_box span_;
    std::vector<std::uint8_t> span_pixels_;
    bool span_drawn_ = false;  // the canvas was handed to the painter since follow_screen_size()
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

void on_logical_position(void* o, zxdg_output_v1*, int32_t x, int32_t y) {
    static_cast<output*>(o)->owner->placed(*static_cast<output*>(o), x, y);
}
void on_logical_size(void*, zxdg_output_v1*, int32_t, int32_t) {}  // the layer surface's configure tells it
void on_place_done(void*, zxdg_output_v1*) {}
void on_place_name(void*, zxdg_output_v1*, const char*) {}
void on_place_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener place_listener = {on_logical_position, on_logical_size, on_place_done, on_place_name,
                                                on_place_description};

wayland_screen::wayland_screen(const wayland_request& r) : verbose_(r.verbose), spanning_(r.span) {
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
    if (spanning_)
        for (auto& o : outputs_) place(*o);
    wl_display_roundtrip(display_);  // the outputs' names, scales and places
    if (spanning_ && !places_) {
        disconnect();
        throw std::runtime_error(
            "this Wayland compositor does not tell where its outputs lie (no xdg-output protocol, "
            "zxdg_output_manager_v1), so --span cannot put one picture across them");
    }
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
        std::fprintf(stderr, "lightshow: Wayland background on %zu output(s), %s layer%s\n", outputs_.size(),
                     r.bottom_layer ? "bottom" : "background", spanning_ ? ", one picture across them" : "");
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
    if (places_) zxdg_output_manager_v1_destroy(places_);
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
    } else if (i == zxdg_output_manager_v1_interface.name && spanning_) {
        places_ = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    } else if (i == wl_output_interface.name && version >= 2) {
        auto o = std::make_unique<output>();
        o->owner = this;
        o->global = name;
        o->wl = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(o->wl, &output_listener, o.get());
        if (ready_) {  // an output plugged in while the show runs
            if (spanning_) place(*o);
            add_surface(*o);
        }
        outputs_.push_back(std::move(o));
    }
}

void wayland_screen::remove_global(std::uint32_t name) {
    const auto gone = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->global == name; });
    if (gone == outputs_.end()) return;
    if (verbose_) std::fprintf(stderr, "lightshow: output %s is gone\n", (*gone)->name.c_str());
    outputs_.erase(gone);
}

// Asks where `o` lies in the desktop; its position comes in placed().
void wayland_screen::place(output& o) {
    if (!places_ || o.place) return;
    o.place = zxdg_output_manager_v1_get_xdg_output(places_, o.wl);
    zxdg_output_v1_add_listener(o.place, &place_listener, &o);
}

void wayland_screen::placed(output& o, int x, int y) {
    if (o.x == x && o.y == y) return;
    o.x = x;
    o.y = y;
    o.stale = true;
    if (verbose_) std::fprintf(stderr, "lightshow: output %s lies at %d,%d\n", o.name.c_str(), x, y);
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

// A buffer of that size the compositor does not hold; buffers of another size go once free.
shm_buffer* wayland_screen::free_buffer(output& o, int width, int height, bool& made) {
    std::erase_if(o.buffers, [&](const auto& b) { return !b->busy && (b->width != width || b->height != height); });
    for (auto& b : o.buffers)
        if (!b->busy) return b.get();
    if (o.buffers.size() >= 4) return nullptr;  // the compositor holds them all: wait for a release
    o.buffers.push_back(make_shm_buffer(shm_, width, height));
    made = true;
    return o.buffers.back().get();
}

bool wayland_screen::follow_screen_size() {
    if (spanning_) return follow_span_size();
    bool made = false;
    for (auto& o : outputs_) {
        o->next = o->configured ? free_buffer(*o, o->width * o->scale, o->height * o->scale, made) : nullptr;
        o->drawn = false;
        made = made || (o->stale && o->next && o->frame_due);  // so a paused show draws it anew
    }
    return made;
}

// span: the canvas covers the outputs' bounding box; each output's buffer holds its part at the
// canvas's scale.
bool wayland_screen::follow_span_size() {
    std::vector<output_place> places;
    for (const auto& o : outputs_)
        if (o->configured) places.push_back({o->x, o->y, o->width, o->height, o->scale});
    const span_box box = bounding_box(places);
    bool made = false;
    if (!(box == span_)) {
        span_ = box;
        span_pixels_.assign(
            static_cast<std::size_t>(box.width * box.scale) * 4 * static_cast<std::size_t>(box.height * box.scale), 0);
        made = true;
        for (auto& o : outputs_) o->stale = true;
    }
    for (auto& o : outputs_) {
        o->next = o->configured ? free_buffer(*o, o->width * box.scale, o->height * box.scale, made) : nullptr;
        // An output that missed the last picture (its frame was not due then) gets it once it is
        // due: a paused show draws nothing new by itself.
        made = made || ((o->stale || o->missed) && o->next && o->frame_due);
    }
    span_drawn_ = false;
    return made;
}

// The first output's buffer (span: the one canvas), to look at (its size): drawing goes through
// canvas_of().
render::canvas_view wayland_screen::canvas() {
    if (spanning_) {
        const int w = span_.width * span_.scale, h = span_.height * span_.scale;
        return {span_pixels_.empty() ? nullptr : span_pixels_.data(), w, h, static_cast<std::ptrdiff_t>(w) * 4,
                render::pixel_format::bgra};
    }
    if (outputs_.empty()) return {};
    const output& o = *outputs_[0];
    if (!o.next) return {nullptr, o.width * o.scale, o.height * o.scale, 0, render::pixel_format::bgra};
    return {o.next->data, o.next->width, o.next->height, static_cast<std::ptrdiff_t>(o.next->width) * 4,
            render::pixel_format::bgra};
}

// The buffer the next frame of output i is drawn in (present() shows it); while there is none, no
// pixels but the size.
render::canvas_view wayland_screen::canvas_of(std::size_t i) {
    if (spanning_) {
        span_drawn_ = true;
        return canvas();
    }
    if (i >= outputs_.size()) return {};
    output& o = *outputs_[i];
    if (!o.next) return {nullptr, o.width * o.scale, o.height * o.scale, 0, render::pixel_format::bgra};
    o.drawn = true;
    return {o.next->data, o.next->width, o.next->height, static_cast<std::ptrdiff_t>(o.next->width) * 4,
            render::pixel_format::bgra};
}

// span: the one canvas wants a frame while any output does.
bool wayland_screen::wants_frame(std::size_t i) const {
    if (!spanning_) return due(*outputs_[i]);
    return !span_pixels_.empty() &&
           std::any_of(outputs_.begin(), outputs_.end(), [&](const auto& o) { return due(*o); });
}

bool wayland_screen::shown() const {
    for (std::size_t i = 0; i < surfaces(); ++i)
        if (wants_frame(i)) return true;
    return false;
}

// The buffer drawn for `o` to its surface, with a request for the next frame callback.
void wayland_screen::show(output& o, int scale) {
    wl_surface_set_buffer_scale(o.surface, scale);
    wl_surface_attach(o.surface, o.next->buffer, 0, 0);
    wl_surface_damage_buffer(o.surface, 0, 0, o.next->width, o.next->height);
    o.frame = wl_surface_frame(o.surface);
    wl_callback_add_listener(o.frame, &frame_listener, &o);
    wl_surface_commit(o.surface);
    o.next->busy = true;
    o.next = nullptr;
    o.frame_due = false;
    o.stale = false;
    o.missed = false;
    o.drawn = false;
}

void wayland_screen::present(std::span<const button_label>) {
    for (auto& o : outputs_) {
        if (!due(*o)) {
            o->missed = o->missed || (spanning_ && span_drawn_);
            continue;
        }
        if (spanning_ && span_drawn_) {
            copy_part(span_pixels_.data(), span_, {o->x, o->y, o->width, o->height, o->scale}, o->next->data,
                      o->next->width, o->next->height);
            show(*o, span_.scale);
        } else if (!spanning_ && o->drawn) {
            show(*o, o->scale);
        }
    }
    span_drawn_ = false;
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
