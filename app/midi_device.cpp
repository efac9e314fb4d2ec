#include "app/midi_device.h"

#include "sound/fluidsynth_port.h"
#include "sound/jack_midi_port.h"

namespace ravolin::app {

MidiDevice makeMidiDevice(const engine::TickClock& clock,
                          const std::optional<std::string>& jackDestination,
                          std::function<void(const std::string&)> say) {
    MidiDevice device;
    if (jackDestination) {
        sound::JackMidiSettings settings;
        settings.destination = *jackDestination;
        settings.say = std::move(say);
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
    device.open = [&port = *port](const std::function<void(bool)>& decided) { port.open(decided); };
    device.wake = [&port = *port] { port.wake(); };
    device.port = std::move(port);
    return device;
}

} // namespace ravolin::app
