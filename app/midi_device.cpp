#include "app/midi_device.h"

#include "sound/fluidsynth_port.h"
#include "sound/jack_midi_port.h"

namespace ravolin::app {

MidiDevice makeMidiDevice(const engine::TickClock& clock,
                          const std::optional<std::string>& jackDestination,
                          const std::function<void(const std::string&)>& say) {
    MidiDevice device;
    if (jackDestination) {
        sound::JackMidiSettings settings;
        settings.destination = *jackDestination;
        settings.say = say;
        auto port = std::make_unique<sound::JackMidiPort>(clock, std::move(settings));
        device.clicks = port.get();
        device.open = [&port = *port](const std::function<void(bool)>& decided) {
            decided(port.open());
        };
        device.port = std::move(port);
        return device;
    }
    auto port = std::make_unique<sound::FluidSynthPort>(clock);
    device.clicks = port.get();
    // The SoundFont's parse and the clicks' sounds wait for the window, which they would
    // otherwise slow.
    port->holdRenderingUntilGoOn();
    device.open = [&port = *port, say](const std::function<void(bool)>& decided) {
        bool decidedOpen = false;
        const bool playing = port.open([&](bool ok) {
            decidedOpen = ok;
            decided(ok);
        });
        // A SoundFont that cannot be loaded is found after the window: no box, but the line.
        if (decidedOpen && !playing) {
            say(port.failure());
        }
    };
    device.wake = [&port = *port] { port.wake(); };
    device.abandon = [&port = *port] { return port.abandon(); };
    device.openWaitLimit = std::chrono::milliseconds(sound::kOpenWaitLimitMs);
    device.failure = [&port = *port] { return port.failure(); };
    device.goOn = [&port = *port] { port.goOn(); };
    device.port = std::move(port);
    return device;
}

} // namespace ravolin::app
