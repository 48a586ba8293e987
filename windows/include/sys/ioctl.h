// The terminal size query the help text is wrapped by (ioctl with TIOCGWINSZ), answered from the
// console's window: the Windows build only.
#pragma once

#include <io.h>
#include <windows.h>

struct winsize {
    unsigned short ws_row, ws_col, ws_xpixel, ws_ypixel;
};

#define TIOCGWINSZ 0x5413

inline int ioctl(int fd, unsigned long request, winsize* ws) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (request != TIOCGWINSZ || !::GetConsoleScreenBufferInfo(h, &info)) return -1;
    ws->ws_col = static_cast<unsigned short>(info.srWindow.Right - info.srWindow.Left + 1);
    ws->ws_row = static_cast<unsigned short>(info.srWindow.Bottom - info.srWindow.Top + 1);
    ws->ws_xpixel = ws->ws_ypixel = 0;
    return 0;
}
