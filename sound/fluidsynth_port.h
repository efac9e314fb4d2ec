#pragma once

#include "engine/midi_out.h"
#include "sound/synthesizer.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ravolin::sound {

// Debian's default General MIDI SoundFont (an alternative that the installed SoundFont
// packages point), then the package this program depends on.
std::vector<std::filesystem::path> defaultSoundFonts();

struct PortSettings {
    std::vector<std::filesystem::path> soundFonts = defaultSoundFonts();
    // Tried in this order; the first that starts plays. Never FluidSynth's "file" driver,
    // which would write a WAV file into the current folder.
    std::vector<std::string> audioDrivers{"pipewire", "pulseaudio", "alsa", "jack"};
    // Frames per audio period: small enough that a click follows its send within a few
    // milliseconds, large enough to stay cheap on two cores. Four periods of headroom: with
    // two, a busy two-core machine let the stream run dry (dropouts of 10 to 30 ms).
    int periodFrames = 256;
    int periods = 4;
    SynthesizerSettings synth;
};

// The program's MIDI output: an embedded FluidSynth playing a General MIDI SoundFont
// through whichever audio server answers.
class FluidSynthPort final : public engine::MidiOut {
public:
    explicit FluidSynthPort(PortSettings settings = {});
    ~FluidSynthPort() override;
    FluidSynthPort(const FluidSynthPort&) = delete;
    FluidSynthPort& operator=(const FluidSynthPort&) = delete;

    bool open() override;
    void send(engine::ShortMessage message) override;
    void close() override;

    // The audio driver that started, empty while closed.
    const std::string& audioDriver() const { return driverName_; }
    const std::filesystem::path& soundFont() const { return soundFontPath_; }

private:
    struct AudioDriver;

    PortSettings settings_;
    std::unique_ptr<Synthesizer> synth_;
    std::unique_ptr<AudioDriver> driver_; // reset before synth_: it renders from it
    std::string driverName_;
    std::filesystem::path soundFontPath_;
};

} // namespace ravolin::sound
