#pragma once

#include "engine/midi_out.h"
#include "engine/tick_clock.h"
#include "sound/midi_startup.h"
#include "sound/synthesizer.h"
#include "sound/tuning_tone.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ravolin::sound {

// Debian's default General MIDI SoundFont (an alternative that the installed SoundFont
// packages point), then the package this program depends on.
std::vector<std::filesystem::path> defaultSoundFonts();

// How far ahead of its due time a click is handed to the stream. The UI thread that hands it
// over runs at a normal priority: with three busy loops per core it was late by more than the
// 30 ms that 50 ms left, and some clicks sounded 15 to 38 ms late. Less than the shortest
// beat (286 ms at 210 BPM), so only the next beat is ever queued.
inline constexpr double kLookAheadMs = 150;

// The names audioDriver() gives for this program's own outputs: on PipeWire's API, and on the
// PulseAudio protocol.
inline constexpr const char* kPipeWireOutputName = "pipewire";
inline constexpr const char* kPulseOutputName = "pulseaudio";

struct PortSettings {
    std::vector<std::filesystem::path> soundFonts = defaultSoundFonts();
    // Tried in this order; the first that starts plays. "pipewire" and "pulseaudio" are this
    // program's own outputs (PipeWire's API; PulseAudio, or PipeWire's PulseAudio service); the
    // others are FluidSynth's drivers. Never FluidSynth's "file" driver, which would write a
    // WAV file into the current folder.
    std::vector<std::string> audioDrivers{kPipeWireOutputName, kPulseOutputName, "alsa", "jack"};
    // The PulseAudio stream's whole latency, and what the server asks for at a time. On
    // PulseAudio 30 ms refilled every 10 ms already held with two busy loops per core; PipeWire's
    // service derives its graph quantum from these and gapped at 30 ms (a 5 ms quantum), not at
    // 40 ms (10 ms).
    double bufferMs = 40;
    double requestMs = 10;
    // The graph cycle PipeWire's output asks for.
    int pipeWireQuantumFrames = 1024;
    // Due time to sound: a frame is rendered up to the whole buffer before it plays, and the
    // audio thread may be late to a refill under load. The same for every click of every run.
    double delayMs = 50;
    // FluidSynth's drivers: frames per period and periods.
    int periodFrames = 256;
    int periods = 4;
    // Silence this long corks the stream, so that a stopped metronome wakes nothing.
    double idleMs = 3000;
    // close() waits no longer for a stuck audio server or driver: what is left finishes on
    // its own thread.
    std::chrono::milliseconds closeLimit{100};
    // The programs this program plays stay loaded: the start-up one and the tuning tone's.
    SynthesizerSettings synth{.residentPrograms = {kStartupProgram, kToneProgram}};
};

// The program's MIDI output: an embedded FluidSynth playing a General MIDI SoundFont. A click
// passed with sendAt sounds at its due time on the tick clock plus delayMs, placed on the
// audio clock followed against the tick clock.
class FluidSynthPort final : public engine::MidiOut {
public:
    explicit FluidSynthPort(const engine::TickClock& clock, PortSettings settings = {});
    ~FluidSynthPort() override;
    FluidSynthPort(const FluidSynthPort&) = delete;
    FluidSynthPort& operator=(const FluidSynthPort&) = delete;

    bool open() override;
    void send(engine::ShortMessage message) override;
    void sendAt(engine::ShortMessage message, engine::TickTime due) override;
    void prepare() override;
    void runStarted() override;
    void runEnded() override;
    void cancelQueued() override;
    // Clicks a little ahead of their beat: 50 ms, of which the 20 ms tick takes up to 20.
    double lookAheadMs() const override { return playing_ ? kLookAheadMs : 0; }
    void close() override;

    // The audio output that plays ("pipewire", "pulseaudio" or FluidSynth's driver), empty
    // while closed.
    const std::string& audioDriver() const { return driverName_; }
    const std::filesystem::path& soundFont() const { return soundFontPath_; }
    double delayMs() const { return settings_.delayMs; }

    // For the benchmarks, while open.
    struct Stats {
        std::int64_t underruns = 0;
        std::int64_t streamsOpened = 0;
        double clockRateHz = 0;
    };
    Stats stats() const;

private:
    struct Playing;

    const engine::TickClock& clock_;
    PortSettings settings_;
    std::shared_ptr<Playing> playing_;
    std::string driverName_;
    std::filesystem::path soundFontPath_;
};

} // namespace ravolin::sound
