#pragma once

#include "engine/click_scheduler.h"
#include "engine/midi_out.h"
#include "engine/tick_clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ravolin::app {

// The one MIDI device the program plays through, as the host builds it: the embedded
// synthesizer, or a JACK MIDI output when a JACK port is named (the synthesizer is then not
// loaded at all).
struct MidiDevice {
    std::unique_ptr<engine::MidiOut> port;
    engine::ClickScheduler* clicks = nullptr;
    // Opens the port, telling `decided` whether it opens as soon as that is known.
    std::function<void(const std::function<void(bool)>& decided)> open;
    // Wakes an output that sleeps while silent; empty for one that does not.
    std::function<void()> wake;
    // From another thread, while `open` has not decided: the port stays closed whatever it
    // finds; false when that came too late. Empty for a port whose open never waits long.
    std::function<bool()> abandon;
    // How long the window waits for `open` to decide before it abandons the port.
    std::chrono::milliseconds openWaitLimit{0};
    // Why the port did not open or does not play, in one line; empty when it says so itself.
    std::function<std::string()> failure;
    // The window is on screen: what the port held back so as not to slow it may go on.
    std::function<void()> goOn;
};

// jackDestination: none for the embedded synthesizer; a JACK port's name, or empty for a JACK
// output connected to nothing. `say` prints one line for the user.
MidiDevice makeMidiDevice(const engine::TickClock& clock,
                          const std::optional<std::string>& jackDestination,
                          const std::function<void(const std::string&)>& say);

} // namespace ravolin::app
