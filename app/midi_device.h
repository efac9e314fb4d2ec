#pragma once

#include "engine/click_scheduler.h"
#include "engine/midi_out.h"
#include "engine/tick_clock.h"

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
};

// jackDestination: none for the embedded synthesizer; a JACK port's name, or empty for a JACK
// output connected to nothing. `say` prints one line for the user.
MidiDevice makeMidiDevice(const engine::TickClock& clock,
                          const std::optional<std::string>& jackDestination,
                          std::function<void(const std::string&)> say);

} // namespace ravolin::app
