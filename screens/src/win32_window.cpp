// The Win32 window driver: a window of our own (or, for the screensaver, full screen over every
// monitor, or a child of a window someone else made), whose client area is a top-down 32-bit DIB
// section the painter draws on directly in B, G, R, A order, copied to the window by BitBlt.
// Implements: keys (Esc/q quit, f full screen, space, right arrow), the primary button, hover and
// leave, resize, minimised detection, per-monitor DPI (the canvas is in physical pixels). Lacks:
// touch as touch (Windows sends it as the mouse), labels as text (they are drawn in pixels).
#include "win32_window.hpp"

#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "files/win32_text.hpp"

namespace platform {
namespace {

constexpr wchar_t window_class[] = L"lightshow";
constexpr DWORD windowed_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD fullscreen_style = WS_POPUP;

// Per-monitor DPI awareness where the system has it (Windows 10 1703 on), else system-wide.
void become_dpi_aware() {
    using set_context = BOOL(WINAPI*)(HANDLE);
    const HMODULE user = ::GetModuleHandleW(L"user32.dll");
    const auto set = user ? reinterpret_cast<set_context>(
                                reinterpret_cast<void*>(::GetProcAddress(user, "SetProcessDpiAwarenessContext")))
                          : nullptr;
    if (!(set && set(reinterpret_cast<HANDLE>(-4))))  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
        ::SetProcessDPIAware();
}

using engine::detail::widen;

RECT monitor_area(HWND near_window, bool work_area) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    const HMONITOR m = near_window ? ::MonitorFromWindow(near_window, MONITOR_DEFAULTTONEAREST)
                                   : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    ::GetMonitorInfoW(m, &mi);
    return work_area ? mi.rcWork : mi.rcMonitor;
}

// The window's first client size: as asked, or 540x960; either shrunk (aspect kept) to fit the
// primary monitor's work area, with a note under --verbose when an asked size was shrunk.
SIZE first_client_size(const window_request& r) {
    const int want_w = r.size_given ? r.width : 540;
    const int want_h = r.size_given ? r.height : 960;
    const RECT usable = monitor_area(nullptr, true);
    const int uw = usable.right - usable.left, uh = usable.bottom - usable.top;
    if (uw <= 0 || uh <= 0) return {want_w, want_h};
    const double room_h = std::max(100, uh - 48);  // leave room for the title bar
    const double scale = std::min({1.0, uw / static_cast<double>(want_w), room_h / want_h});
    const SIZE size{std::max(1, static_cast<int>(want_w * scale + 0.5)),
                    std::max(1, static_cast<int>(want_h * scale + 0.5))};
    if (r.size_given && scale < 1.0 && r.verbose)
        std::fprintf(stderr,
                     "lightshow: --size %dx%d is larger than the display's %dx%d free area; the window is %ldx%ld\n",
                     want_w, want_h, uw, uh, size.cx, size.cy);
    return size;
}

void register_class() {
    static const bool done = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = win32_screen::window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
        wc.lpszClassName = window_class;
        return ::RegisterClassExW(&wc) != 0;
    }();
    if (!done)
        throw std::runtime_error("cannot register the window class (error " + std::to_string(::GetLastError()) + ")");
}

}  // namespace

win32_screen::win32_screen(const win32_target& t) : target_(t) {
    become_dpi_aware();
    register_class();
    const HINSTANCE self = ::GetModuleHandleW(nullptr);
    if (t.kind == win32_target::child) {
        RECT r{};
        ::GetClientRect(t.parent, &r);
        window_ = ::CreateWindowExW(0, window_class, L"lightshow", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom,
                                    t.parent, nullptr, self, this);
    } else if (t.kind == win32_target::every_monitor) {
        const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN), y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
        const int w = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), h = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
        window_ = ::CreateWindowExW(WS_EX_TOPMOST, window_class, L"lightshow", fullscreen_style | WS_VISIBLE, x, y, w,
                                    h, nullptr, nullptr, self, this);
    } else {
        const SIZE client = first_client_size(t.request);
        RECT r{0, 0, client.cx, client.cy};
        ::AdjustWindowRectEx(&r, windowed_style, FALSE, 0);
        window_ = ::CreateWindowExW(0, window_class, L"lightshow", windowed_style, CW_USEDEFAULT, CW_USEDEFAULT,
                                    r.right - r.left, r.bottom - r.top, nullptr, nullptr, self, this);
        if (window_ && t.request.fullscreen) toggle_fullscreen();
        if (window_) ::ShowWindow(window_, SW_SHOW);
    }
    if (!window_) throw std::runtime_error("cannot open a window (error " + std::to_string(::GetLastError()) + ")");
    if (t.kind == win32_target::every_monitor) ::ShowCursor(FALSE);
    ::GetCursorPos(&first_cursor_);
    follow_screen_size();
    if (t.request.verbose) {
        RECT r{};
        ::GetClientRect(window_, &r);
        std::fprintf(stderr, "lightshow: window %ldx%ld (Win32, %u dpi)\n", r.right, r.bottom,
                     ::GetDpiForWindow(window_));
    }
}

win32_screen::~win32_screen() {
    if (target_.kind == win32_target::every_monitor) ::ShowCursor(TRUE);
    if (window_ && ::IsWindow(window_)) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::RemovePropW(window_, L"lightshow frames shown");
        ::DestroyWindow(window_);
    }
    drop_picture();
}

void win32_screen::drop_picture() {
    if (memory_dc_) ::DeleteDC(memory_dc_);
    if (bitmap_) ::DeleteObject(bitmap_);
    memory_dc_ = nullptr;
    bitmap_ = nullptr;
    bits_ = nullptr;
}

bool win32_screen::follow_screen_size() {
    RECT r{};
    if (!window_ || !::GetClientRect(window_, &r)) return false;
    const int w = std::max<int>(1, r.right), h = std::max<int>(1, r.bottom);
    if (bitmap_ && w == w_ && h == h_) return false;
    drop_picture();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down rows, as the painter's canvas
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bitmap_ = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (!bitmap_) throw std::runtime_error("cannot make a " + std::to_string(w) + "x" + std::to_string(h) + " picture");
    memory_dc_ = ::CreateCompatibleDC(nullptr);
    ::SelectObject(memory_dc_, bitmap_);
    w_ = w;
    h_ = h;
    return true;
}

render::canvas_view win32_screen::canvas() {
    return {static_cast<std::uint8_t*>(bits_), w_, h_, static_cast<std::ptrdiff_t>(w_) * 4, render::pixel_format::bgra};
}

void win32_screen::present(std::span<const button_label>) {
    ::GdiFlush();  // the painter's writes reach the section before the copy
    if (const HDC dc = ::GetDC(window_)) {
        ::BitBlt(dc, 0, 0, w_, h_, memory_dc_, 0, 0, SRCCOPY);
        ::ReleaseDC(window_, dc);
    }
    drawn_ = true;
    // Counted where other programs can read it (a preview's host, a test): Windows does not
    // always show the pixels of another program's child window.
    ::SetPropW(window_, L"lightshow frames shown", reinterpret_cast<HANDLE>(++frames_shown_));
}

screen_events win32_screen::poll() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) pending_.quit = true;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    if (target_.kind == win32_target::child && !::IsWindow(target_.parent)) pending_.quit = true;
    if (target_.kind == win32_target::child && ::IsWindow(target_.parent)) follow_parent();
    screen_events out = std::move(pending_);
    pending_ = {};
    return out;
}

bool win32_screen::shown() const {
    if (!::IsWindowVisible(window_) || ::IsIconic(window_)) return false;
    return target_.kind != win32_target::child || !::IsIconic(::GetAncestor(target_.parent, GA_ROOT));
}

void win32_screen::wait(std::chrono::milliseconds timeout) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::max<long long>(0, timeout.count())),
                                QS_ALLINPUT);
}

void win32_screen::set_status(std::string_view status) {
    if (target_.kind != win32_target::window) return;
    const std::string title = status.empty() ? "lightshow" : "lightshow (" + std::string(status) + ")";
    ::SetWindowTextW(window_, widen(title).c_str());
}

// A preview follows the size of the window it lives in.
void win32_screen::follow_parent() {
    RECT p{}, c{};
    ::GetClientRect(target_.parent, &p);
    ::GetClientRect(window_, &c);
    if (p.right != c.right || p.bottom != c.bottom)
        ::SetWindowPos(window_, nullptr, 0, 0, p.right, p.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

void win32_screen::toggle_fullscreen() {
    if (target_.kind != win32_target::window) return;
    fullscreen_ = !fullscreen_;
    if (fullscreen_) {
        ::GetWindowRect(window_, &windowed_rect_);
        const RECT m = monitor_area(window_, false);
        ::SetWindowLongPtrW(window_, GWL_STYLE, fullscreen_style | WS_VISIBLE);
        ::SetWindowPos(window_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_FRAMECHANGED);
    } else {
        const RECT& r = windowed_rect_;
        ::SetWindowLongPtrW(window_, GWL_STYLE, windowed_style | WS_VISIBLE);
        ::SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_FRAMECHANGED | SWP_NOZORDER);
    }
}

// A screensaver ends on any key, button or a mouse move of more than a few pixels (a mouse
// that is merely touched, or the move Windows sends when the saver starts, does not count).
bool win32_screen::ends_saver(UINT msg, LPARAM lp) const {
    if (target_.kind != win32_target::every_monitor) return false;
    switch (msg) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            return true;
        case WM_MOUSEMOVE: {
            POINT now{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ::ClientToScreen(window_, &now);
            return std::abs(now.x - first_cursor_.x) > 4 || std::abs(now.y - first_cursor_.y) > 4;
        }
        default:
            return false;
    }
}

LRESULT CALLBACK win32_screen::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<win32_screen*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = hwnd;
    }
    auto* self = reinterpret_cast<win32_screen*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT win32_screen::handle(UINT msg, WPARAM wp, LPARAM lp) {
    screen_events& out = pending_;
    if (ends_saver(msg, lp)) {
        out.quit = true;
        return 0;
    }
    switch (msg) {
        case WM_CLOSE:
            out.quit = true;
            return 0;
        case WM_DESTROY:
            out.quit = true;
            window_gone_ = true;
            return 0;
        case WM_KEYDOWN:
            on_key(wp, out);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
            on_mouse(msg, lp, out);
            return 0;
        case WM_SIZE:
            if (wp != SIZE_MINIMIZED) out.redraw = true;
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = ::BeginPaint(window_, &ps);
            if (drawn_ && memory_dc_) ::BitBlt(dc, 0, 0, w_, h_, memory_dc_, 0, 0, SRCCOPY);
            ::EndPaint(window_, &ps);
            out.redraw = true;
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // the picture covers the whole client area
        case WM_DPICHANGED: {
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            ::SetWindowPos(window_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SETCURSOR:
            if (target_.kind == win32_target::every_monitor) {
                ::SetCursor(nullptr);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return ::DefWindowProcW(window_, msg, wp, lp);
}

// The primary button, captured while it is down; moves; and leaving the window.
void win32_screen::on_mouse(UINT msg, LPARAM lp, screen_events& out) {
    const render::point at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    switch (msg) {
        case WM_LBUTTONDOWN:
            ::SetCapture(window_);
            out.pointer.push_back({true, at});
            break;
        case WM_LBUTTONUP:
            ::ReleaseCapture();
            out.pointer.push_back({false, at});
            break;
        case WM_MOUSEMOVE:
            if (!tracking_leave_) {
                TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, window_, 0};
                tracking_leave_ = ::TrackMouseEvent(&tme);
            }
            out.hover = at;
            break;
        default:  // WM_MOUSELEAVE
            tracking_leave_ = false;
            out.pointer_left = true;
            break;
    }
}

void win32_screen::on_key(WPARAM key, screen_events& out) {
    switch (key) {
        case VK_ESCAPE:
        case 'Q':
            out.quit = true;
            break;
        case 'F':
            toggle_fullscreen();
            break;
        case VK_SPACE:
            out.toggle_pause = !out.toggle_pause;
            break;
        case VK_RIGHT:
            out.step = true;
            break;
        default:
            break;
    }
}

}  // namespace platform
