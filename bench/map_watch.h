#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>

struct _XDisplay;

namespace ravolin::bench {

// The X server's word on when a program's window came on screen: a connection of its own to
// $DISPLAY that hears every top-level window mapped (SubstructureNotify on the root window),
// each event stamped on the steady clock as it arrives. Without a window manager the server
// sends the event as the program maps its window.
class MapWatch {
public:
    MapWatch();
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Forgets the events so far, so a wait after it sees only windows mapped from now on.
    void drain();
    // When the first top-level window of `pid` (its _NET_WM_PID; menus and tooltips, which
    // are override-redirect, left out) was mapped; nothing if none within `limit`.
    std::optional<std::chrono::steady_clock::time_point>
    waitForMap(pid_t pid, std::chrono::milliseconds limit);

private:
    struct Close {
        void operator()(_XDisplay* display) const;
    };
    std::unique_ptr<_XDisplay, Close> display_;
};

} // namespace ravolin::bench
