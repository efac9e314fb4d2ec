#pragma once

#include "ui/control_layout.h"

#include <chrono>
#include <string>
#include <vector>

struct _XDisplay;

namespace ravolin::e2e {

// Mouse buttons and keys sent from this process through XTest, so that the moment the display
// server takes each one is known to a fraction of a millisecond (xdotool's own start-up takes
// tens of ms). Uses a connection of its own, from one thread.
class FakeInput {
public:
    using Clock = std::chrono::steady_clock;
    FakeInput(); // the display named by DISPLAY
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Puts the pointer at a pixel of a window (xdotool's decimal id).
    void pointAt(const std::string& window, int x, int y);
    void pointAtTwips(const std::string& window, ui::layout::TwipRect control) {
        pointAt(window, (control.left + control.width / 2) / 15,
                (control.top + control.height / 2) / 15);
    }
    // Each returns when the display server has taken the event: the middle of the moment it was
    // sent and the moment the server answered after it.
    Clock::time_point press();
    Clock::time_point release();
    // A key by its keysym name ("space", "2"), pressed and released; the press's moment.
    Clock::time_point key(const std::string& name);
    // The same, pressed at `at`.
    Clock::time_point keyAt(const std::string& name, Clock::time_point at);
    // Keys one after another, each by its keysym name, "ctrl+" before one held with Control.
    void keys(const std::vector<std::string>& names);
    // A click at the middle of a control's twip rectangle whose release, where a button acts,
    // is sent at `releaseAt`: pressed about 100 ms before, as a person holds a click. Returns
    // the release's moment.
    Clock::time_point clickAt(const std::string& window, ui::layout::TwipRect control,
                              Clock::time_point releaseAt);

private:
    Clock::time_point sent(); // flushes and waits for the server, and returns the moment
    _XDisplay* display_ = nullptr;
};

} // namespace ravolin::e2e
