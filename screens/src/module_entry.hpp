// The entry points of the screen drivers built as loadable modules: their names and types, shared
// by each module and the loader, so both sides agree on them.
#pragma once

#include <string>

#include "screens/screen.hpp"

#define LIGHTSHOW_MODULE_EXPORT __attribute__((visibility("default")))

namespace platform::detail {

// Opens a window as `request` asks; null with `why` set when none can be opened here.
using open_window_entry = screen* (*)(const window_request* request, std::string* why);
inline constexpr const char* sdl_window_module = "lightshow-sdl-window.so";
inline constexpr const char* sdl_window_entry = "lightshow_open_sdl_window";

// Opens an X window the show did not make; null with `why` set when it cannot be drawn in.
using open_x11_entry = screen* (*)(const x11_request* request, std::string* why);
inline constexpr const char* x11_window_module = "lightshow-x11-window.so";
inline constexpr const char* x11_window_entry = "lightshow_open_x11_window";

// Opens the Wayland desktop background; null with `why` set when it cannot be had.
using open_wayland_entry = screen* (*)(const wayland_request* request, std::string* why);
inline constexpr const char* wayland_module = "lightshow-wayland-background.so";
inline constexpr const char* wayland_entry = "lightshow_open_wayland_background";

}  // namespace platform::detail
