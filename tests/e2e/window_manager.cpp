/*
 * Runs Openbox for the lifetime of a WindowManager object and reads window geometry by parsing
 * what xprop and xwininfo print. The constructor starts the process and polls the root window
 * until a manager announces itself; the destructor stops it and polls until that announcement is
 * gone. The geometry functions keep no state, so each call runs the tools anew.
 */
#include "tests/e2e/window_manager.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace ravolin::e2e {
namespace {

// The number after `label` in xwininfo's output.
int field(const std::string& text, const std::string& label) {
    // A missing label gives 0; std::stoi skips the padding before the number and accepts a minus
    // sign.
    const auto at = text.find(label);
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + label.size()));
}

bool managerRunning() {
    // A compliant manager names its check window on the root window.
    return test::capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
           std::string::npos;
}

} // namespace

WindowManager::WindowManager() {
    test::Process::Options options;
    options.output = "/dev/null";
    openbox_ = std::make_unique<test::Process>(
        std::vector<std::string>{"openbox", "--config-file", "/dev/null"}, options);
    // Sleeps for at most 200 × 25 ms = 5 s and gives up early if Openbox exits; ready_ then stays
    // false.
    for (int i = 0; i < 200 && openbox_->running(); ++i) {
        if (managerRunning()) {
            ready_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

WindowManager::~WindowManager() {
    openbox_.reset();
    // The check window goes with it; wait so the next test starts without a manager.
    for (int i = 0; i < 100 && managerRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Rect clientRect(const std::string& window) {
    const std::string info = test::capture({"xwininfo", "-id", window});
    return {field(info, "Absolute upper-left X:"), field(info, "Absolute upper-left Y:"),
            field(info, "Width:"), field(info, "Height:")};
}

FrameExtents frameExtents(const std::string& window) {
    const std::string text = test::capture({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
    FrameExtents e;
    const auto eq = text.find('=');
    // A partial match may have filled some fields of e, so anything but four numbers returns fresh
    // zeros.
    if (eq != std::string::npos && std::sscanf(text.c_str() + eq + 1, " %d , %d , %d , %d", &e.left,
                                               &e.right, &e.top, &e.bottom) == 4) {
        return e;
    }
    return {};
}

Rect outerRect(const std::string& window) {
    const Rect inner = clientRect(window);
    const FrameExtents frame = frameExtents(window);
    // A 400 × 300 client at (110, 130) with extents 5, 5, 25, 5 gives (105, 105) and 410 × 330.
    return {inner.x - frame.left, inner.y - frame.top, inner.width + frame.left + frame.right,
            inner.height + frame.top + frame.bottom};
}

} // namespace ravolin::e2e
