// The Win32 screen: one driver for the program's own window, the screensaver's full screen over
// every monitor, and the screensaver's preview inside a window someone else made. Shared by
// lightshow.exe (through open_window) and lightshow.scr.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "screens/screen.hpp"

namespace platform {

struct win32_target {
    enum kind_t { window, every_monitor, child } kind = window;
    window_request request;  // for a window: size, full screen, verbose
    HWND parent = nullptr;   // for a child: the window it lives in and follows the size of
};

class win32_screen final : public screen {
public:
    explicit win32_screen(const win32_target& t);  // throws std::runtime_error
    ~win32_screen() override;
    win32_screen(const win32_screen&) = delete;
    win32_screen& operator=(const win32_screen&) = delete;

    bool follow_screen_size() override;
    render::canvas_view canvas() override;
    void present(std::span<const button_label> labels) override;
    screen_events poll() override;
    bool shown() const override;
    void wait(std::chrono::milliseconds timeout) override;
    void set_status(std::string_view status) override;

    HWND handle() const noexcept { return window_; }
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void on_key(WPARAM key, screen_events& out);
    void on_mouse(UINT msg, LPARAM lp, screen_events& out);
    bool ends_saver(UINT msg, LPARAM lp) const;
    void toggle_fullscreen();
    void follow_parent();
    void drop_picture();

    win32_target target_;
    HWND window_ = nullptr;
    HBITMAP bitmap_ = nullptr;  // the DIB section the painter draws on
    HDC memory_dc_ = nullptr;   // holding it, for BitBlt
    void* bits_ = nullptr;
    int w_ = 0, h_ = 0;
    bool drawn_ = false;
    std::uintptr_t frames_shown_ = 0;
    bool fullscreen_ = false;
    bool tracking_leave_ = false;
    bool window_gone_ = false;
    RECT windowed_rect_{};
    POINT first_cursor_{};
    screen_events pending_;  // what the window procedure saw since the last poll
};

// From now on, open_window opens this kind of window (the screensaver's full screen or
// preview) instead of the program's own; its request still comes from play.
void use_win32_target(const win32_target& t);

}  // namespace platform
