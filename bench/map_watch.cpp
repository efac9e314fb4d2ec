/*
 * Connects to the X server, asks the root window for reports on its child windows, and reads them
 * until one shows a window of the wanted process being mapped. The constructor subscribes, so it
 * has to run before the program maps its window. drain() and waitForMap() take events off the same
 * queue and need an open display_, which ok() tells.
 */
#include "bench/map_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace ravolin::bench {
namespace {

pid_t windowPid(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // Stays 0, which no program has as its pid, when the property is missing or malformed.
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            // Xlib hands out format 32 items as C longs, even where a long has 64 bits.
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

// A window may be gone by the time its pid is asked for; that is no reason to stop.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

void MapWatch::Close::operator()(_XDisplay* display) const {
    XCloseDisplay(display);
}

MapWatch::MapWatch() : display_(XOpenDisplay(nullptr)) {
    if (!display_) {
        return;
    }
    // The handler holds for the whole process; Xlib's default one would exit on an error.
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display_.get(), DefaultRootWindow(display_.get()), SubstructureNotifyMask);
    // Makes sure the server has taken the subscription before a program is started.
    XSync(display_.get(), False);
}

MapWatch::~MapWatch() = default;

void MapWatch::drain() {
    // Brings in events still on their way, so the loop discards those too.
    XSync(display_.get(), False);
    XEvent event;
    while (XPending(display_.get()) > 0) {
        XNextEvent(display_.get(), &event);
    }
}

std::optional<std::chrono::steady_clock::time_point>
MapWatch::waitForMap(pid_t pid, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    Display* display = display_.get();
    const auto until = Clock::now() + limit;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    while (Clock::now() < until) {
        // Wake as the event comes in rather than on a period, so the stamp is the arrival.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Stamped before windowPid(), whose round trip to the server would add to the time.
            const auto at = Clock::now();
            if (event.type == MapNotify && !event.xmap.override_redirect &&
                windowPid(display, event.xmap.window) == pid) {
                return at;
            }
        }
        // Reached only with Xlib's queue empty, as poll() cannot see events already read from the
        // socket. The 50 ms cap lets the loop check its deadline.
        poll(&connection, 1, 50);
    }
    return std::nullopt;
}

} // namespace ravolin::bench
