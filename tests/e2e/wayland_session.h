#pragma once

#include "tests/e2e/window_manager.h"
#include "tests/support/process.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravolin::e2e {

// weston on its headless backend, rendering into memory, with a session bus of its own for
// the accessibility bus: a Wayland desktop without a screen. With `xwayland`, X11 clients
// get an X server in it too (DISPLAY in clientEnv()).
class WaylandSession {
public:
    struct Options {
        bool xwayland = false;
    };
    explicit WaylandSession(Options options);
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    bool ready() const { return ready_; }
    // What a client needs on top of its audio server's: the compositor's socket by its full
    // path, the session bus, and DISPLAY where XWayland runs.
    std::map<std::string, std::string> clientEnv() const;
    // The whole screen as the compositor composed it, as a PNG file.
    bool screenshot(const std::filesystem::path& png) const;
    // The compositor's own record of the next `ms`: each surface commit and each output
    // repaint, one JSON object a line.
    std::string timeline(int ms) const;
    // weston and the processes it started (XWayland's X server, its shell's clients).
    std::vector<pid_t> compositorPids() const;
    // The accessibility bus's address, once a program has asked for it.
    std::string accessibilityBus() const;

private:
    std::filesystem::path dir_;
    std::string socket_;
    std::string x11Display_;
    std::unique_ptr<test::Process> bus_;
    std::unique_ptr<test::Process> weston_;
    bool ready_ = false;
};

// One object of a program on the accessibility bus (AT-SPI), as a screen reader sees it.
struct Accessible {
    std::string bus;
    std::string path;
    std::string name;
    std::string role;
    Rect extents; // on the screen, as the program knows it
};

// A program's windows and controls over AT-SPI: how a test reads and drives a native Wayland
// window, where no input can be injected.
class AccessibleApp {
public:
    AccessibleApp(const WaylandSession& session, pid_t pid);
    // Waits for a top-level window named `name` of the program.
    std::optional<Accessible> waitForWindow(const std::string& name,
                                            std::chrono::milliseconds limit);
    // The objects right inside `parent`, and all the way down.
    std::vector<Accessible> children(const Accessible& parent) const;
    std::vector<Accessible> descendants(const Accessible& parent) const;
    // Runs a control's first action, as a screen reader's "press" does.
    bool press(const Accessible& control) const;

private:
    std::string call(const Accessible& on, const std::vector<std::string>& method) const;
    Accessible described(Accessible object) const;

    const WaylandSession& session_;
    pid_t pid_;
    std::string address_;
};

} // namespace ravolin::e2e
