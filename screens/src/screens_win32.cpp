// The screens of the Windows build: the Win32 window (compiled in, as Windows always has its
// windowing), and neither X11 nor Wayland nor, for now, the terminal view, which say so in one line.
#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>

#include "screens/screen.hpp"
#include "win32_window.hpp"

namespace platform {
namespace {

win32_target chosen;  // what open_window opens: the program's own window unless a saver said

}  // namespace

void use_win32_target(const win32_target& t) { chosen = t; }

std::unique_ptr<screen> open_window(const window_request& request, std::string& why) {
    try {
        win32_target t = chosen;
        t.request = request;
        return std::make_unique<win32_screen>(t);
    } catch (const std::runtime_error& e) {
        why = e.what();
        return nullptr;
    }
}

std::unique_ptr<screen> open_x11_window(const x11_request&, std::string& why) {
    why = "X windows (--root, --window-id) are not on Windows; lightshow.scr is the screensaver there";
    return nullptr;
}

std::unique_ptr<screen> open_wayland_background(const wayland_request&, std::string& why) {
    why = "Wayland is not on Windows; lightshow.scr is the screensaver there";
    return nullptr;
}

std::unique_ptr<screen> open_terminal() {
    throw std::runtime_error(
        "the terminal view is not in the Windows build; `lightshow render --frames N --out FILE` "
        "writes the show to a file");
}

}  // namespace platform
