#pragma once

#include "tests/support/process.h"

#include <memory>
#include <string>

namespace ravolin::e2e {

// A window's place and size on the screen, in pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What a window manager adds around a client window.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// Openbox on the test's display, as a desktop gives: frames, focus on activation, minimize.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ready() const { return ready_; }

private:
    std::unique_ptr<test::Process> openbox_;
    bool ready_ = false;
};

// The client area of a window, on the screen.
Rect clientRect(const std::string& window);
// The window manager's frame around it (_NET_FRAME_EXTENTS); zero without a frame.
FrameExtents frameExtents(const std::string& window);
// The client area with the frame around it: what the user sees as the window.
Rect outerRect(const std::string& window);

} // namespace ravolin::e2e
