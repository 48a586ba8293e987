// A plain X window for the tests, made the way a screensaver daemon makes one for its hacks:
// no background (so the server never paints over what the show drew), no drawing of its own.
// Prints the window's ID in hex and keeps the window until its standard input closes.
// Usage: x_window WIDTH HEIGHT
#include <X11/Xlib.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x_window WIDTH HEIGHT\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_window: cannot open display\n");
        return 1;
    }
    XSetWindowAttributes a{};
    a.background_pixmap = None;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(std::atoi(argv[1])),
                                   static_cast<unsigned>(std::atoi(argv[2])), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixmap, &a);
    XStoreName(d, w, "lightshow-test-window");
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {  // until it is mapped
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    std::printf("0x%lx\n", w);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {}
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return 0;
}
