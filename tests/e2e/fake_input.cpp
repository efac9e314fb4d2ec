/*
 * Sends fake mouse and key events to the X server through the XTEST extension, over one connection
 * held for the object's lifetime. Presses, releases and keys return a time point estimated around
 * a server round trip, so a caller can set what it hears or sees against the moment of input. The
 * timed variants wait for a given moment first, then go through the same calls.
 */
#include "tests/e2e/fake_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace ravolin::e2e {

FakeInput::FakeInput() : display_(XOpenDisplay(nullptr)) {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // Without XTEST the connection is dropped, so a null display_ stands for both failures; the
    // sending methods need it non-null.
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

FakeInput::~FakeInput() {
    if (display_) {
        XCloseDisplay(display_);
    }
}

void FakeInput::pointAt(const std::string& window, int x, int y) {
    // Parsed as decimal; an empty or non-numeric id makes stoul throw.
    const auto id = static_cast<Window>(std::stoul(window));
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display_, id, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
    XSync(display_, False);
    // The program sees the pointer arrive (Enter) before the press.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

FakeInput::Clock::time_point FakeInput::sent() {
    const auto before = Clock::now();
    // XSync flushes the queued event and waits until the server has handled it, which happened
    // somewhere between the two readings. The midpoint is off by at most half the round trip: 10.0
    // and 10.4 ms give 10.2, within 0.2.
    XSync(display_, False);
    const auto after = Clock::now();
    return before + (after - before) / 2;
}

FakeInput::Clock::time_point FakeInput::press() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    return sent();
}

FakeInput::Clock::time_point FakeInput::release() {
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    return sent();
}

FakeInput::Clock::time_point FakeInput::key(const std::string& name) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name.c_str()));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    // Taken at the press, so the 30 ms hold is not in the returned time.
    const auto at = sent();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    return at;
}

namespace {

// The last stretch spun, not slept: a sleep can end a fraction of a millisecond late.
void waitUntil(FakeInput::Clock::time_point at) {
    std::this_thread::sleep_until(at - std::chrono::milliseconds(2));
    while (FakeInput::Clock::now() < at) {
    }
}

} // namespace

FakeInput::Clock::time_point FakeInput::keyAt(const std::string& name, Clock::time_point at) {
    waitUntil(at);
    return key(name);
}

void FakeInput::keys(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const bool control = name.rfind("ctrl+", 0) == 0;
        const KeyCode ctrl = XKeysymToKeycode(display_, XStringToKeysym("Control_L"));
        if (control) {
            XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
        }
        // "ctrl+c" sends "c" while Control is down; key() has released the letter before Control
        // goes up.
        key(control ? name.substr(5) : name);
        if (control) {
            XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
            XSync(display_, False);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FakeInput::Clock::time_point FakeInput::clickAt(const std::string& window,
                                                ui::layout::TwipRect control,
                                                Clock::time_point releaseAt) {
    constexpr auto kHeld = std::chrono::milliseconds(100);
    // Counted back from the release: for 1000 ms the pointer moves at 840, the button goes down at
    // 900 and up at 1000.
    std::this_thread::sleep_until(releaseAt - kHeld - std::chrono::milliseconds(60));
    pointAtTwips(window, control);
    std::this_thread::sleep_until(releaseAt - kHeld);
    press();
    waitUntil(releaseAt);
    return release();
}

} // namespace ravolin::e2e
