#pragma once

#include "engine/beat_engine.h"
#include "engine/click_scheduler.h"
#include "engine/midi_out.h"
#include "engine/tick_clock.h"
#include "sound/audio_output.h"
#include "sound/midi_startup.h"
#include "sound/stream_core.h"
#include "sound/synthesizer.h"
#include "sound/tuning_tone.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ravolin::sound {

// How far ahead of its due time a click is handed over: more than PulseAudio's deep buffer
// less D, so that a click finds its frame not written yet and only a change rewrites, and
// less than the shortest beat (286 ms at 210 BPM), so that only the next beat is ever queued.
inline constexpr double kLookAheadMs = 250;

// How long start-up waits for the port to decide: the port's own connect limit of a server
// that does not answer, and room for the rest of its open.
inline constexpr int kOpenWaitLimitMs = kConnectLimitMs + 400;

// The program's own outputs and FluidSynth's drivers, by the names PortSettings lists.
inline constexpr const char* kPipeWireOutputName = "pipewire";
inline constexpr const char* kPulseOutputName = "pulseaudio";

struct PortSettings {
    std::vector<std::filesystem::path> soundFonts = defaultSoundFonts();
    // Tried in this order; the first that starts plays: PipeWire's API; PulseAudio, or
    // PipeWire's PulseAudio service; FluidSynth's ALSA driver, then a JACK server already
    // running.
    std::vector<std::string> audioDrivers{kPipeWireOutputName, kPulseOutputName, "alsa", "jack"};
    // The delay (due time to sound), the buffers and cycles each output asks for.
    OutputSettings output;
    // Silence this long lets the stream stop asking, so that a stopped metronome wakes nothing.
    double idleMs = 3000;
    // close() waits no longer for a stuck audio server or driver: what is left finishes on
    // its own thread.
    std::chrono::milliseconds closeLimit{100};
    // The programs this program plays stay loaded: the start-up one and the tuning tone's;
    // of the percussion kit, only the clicks' keys; nothing else of the SoundFont.
    SynthesizerSettings synth{
        .residentPrograms = {kStartupProgram, kToneProgram},
        .heldPresets = {{.bank = 128,
                         .program = 0,
                         .keys = {engine::kPlainClickNote, engine::kAccentClickNote}},
                        {.bank = 0, .program = kStartupProgram, .keys = {}},
                        {.bank = 0, .program = kToneProgram, .keys = {}}}};
};

// The program's MIDI output: an embedded FluidSynth playing a General MIDI SoundFont. A click
// scheduled for a due time sounds at that moment of the tick clock plus delayMs, placed on the
// audio clock followed against the tick clock.
class FluidSynthPort final : public engine::MidiOut, public engine::ClickScheduler {
public:
    explicit FluidSynthPort(const engine::TickClock& clock, PortSettings settings = {});
    ~FluidSynthPort() override;
    FluidSynthPort(const FluidSynthPort&) = delete;
    FluidSynthPort& operator=(const FluidSynthPort&) = delete;

    // MidiOut
    bool open() override;
    // The same, telling `decided` whether the port opens as soon as that is known (the
    // SoundFont loaded, an output answered): what the first click needs is made after it,
    // while messages sent meanwhile wait.
    bool open(const std::function<void(bool)>& decided);
    // From another thread, while open(decided) has not decided: the caller stops waiting and
    // the port stays closed, whatever open() finds; every call but close() is then a no-op.
    // False when it came too late: the port had opened.
    bool abandon();
    // Before open(): once it has decided, the SoundFont's parse and the clicks' renders wait
    // for goOn() (the window is on screen), a second at most, so that they do not slow the
    // window's coming up. A failure they find comes too late for the box: the port then plays
    // nothing and failure() says why.
    void holdRenderingUntilGoOn();
    void goOn();
    void send(engine::ShortMessage message) override;
    void close() override;

    // ClickScheduler
    void schedule(engine::ShortMessage message, engine::TickTime due) override;
    void cancelFrom(engine::TickTime from) override;
    double lookAheadMs() const override { return live_ ? kLookAheadMs : 0; }
    void setRunGoing(bool going) override;
    double heardDelayMs() const override { return live_ ? settings_.output.delayMs : 0; }

    // A click may come soon (START is being pressed): a stream that sleeps while silent wakes
    // now, so that the first click is not late by the time its waking takes.
    void wake();

    // The audio output that plays ("pipewire", "pulseaudio" or FluidSynth's driver), empty
    // while closed.
    const std::string& audioDriver() const { return driverName_; }
    const std::filesystem::path& soundFont() const { return soundFontPath_; }
    // Why the last open() failed, in a line for the user: each SoundFont tried and what was
    // wrong with it, or each output tried and how it failed; empty once one opens.
    const std::string& failure() const { return failure_; }
    double delayMs() const { return settings_.output.delayMs; }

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
    // Set once playing_ is, so that another thread that gave up waiting never reads it.
    std::atomic<bool> live_{false};
    std::mutex deciding_;
    bool abandoned_ = false;
    std::mutex rendering_;
    std::condition_variable renderingMayStart_;
    bool holdRendering_ = false;

    void waitToRender();
    std::string driverName_;
    std::filesystem::path soundFontPath_;
    std::string failure_;
};

} // namespace ravolin::sound
