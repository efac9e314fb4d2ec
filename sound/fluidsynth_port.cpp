#include "sound/fluidsynth_port.h"

#include "engine/beat_engine.h"

#include "sound/click_sounds.h"
#include "sound/click_timeline.h"
#include "sound/driver_output.h"
#include "sound/pipewire_output.h"
#include "sound/pulse_output.h"
#include "sound/stream_core.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace ravolin::sound {

namespace {

// The synthesizer as the timeline renders it.
class SynthesizerTarget final : public RenderTarget {
public:
    explicit SynthesizerTarget(Synthesizer& synth) : synth_(synth) {}
    void apply(engine::ShortMessage message) override { synth_.send(message); }
    void render(std::span<float> stereo) override { synth_.renderInterleaved(stereo); }
    bool silent() const override { return synth_.activeVoices() == 0; }
    bool holding() const override { return synth_.heldVoices() > 0; }

private:
    Synthesizer& synth_;
};

} // namespace

// Everything that sounds, shared with the thread that ends it so that a stuck server never
// holds up close().
struct FluidSynthPort::Playing {
    Playing(const engine::TickClock& clock, std::unique_ptr<Synthesizer> s,
            const PortSettings& settings)
        : synth(std::move(s)), target(*synth),
          timeline(settings.output.delayMs, clockSettings(*synth)),
          core(clock, timeline, target, {synth->sampleRateHz(), settings.idleMs}) {}
    // The output's threads stop before what they render from goes.
    ~Playing() {
        output.reset();
        synth.reset();
    }
    Playing(const Playing&) = delete;
    Playing& operator=(const Playing&) = delete;

    static AudioClockFollower::Settings clockSettings(const Synthesizer& synth) {
        AudioClockFollower::Settings settings;
        settings.nominalRateHz = synth.sampleRateHz();
        return settings;
    }

    std::unique_ptr<Synthesizer> synth;
    SynthesizerTarget target;
    ClickSounds clicks;
    ClickTimeline timeline;
    StreamCore core;
    // Last: its threads stop before the rest goes.
    std::unique_ptr<AudioOutput> output;
};

namespace {

constexpr std::array kOutputs{
    OutputKind{kPipeWireOutputName, &PipeWireOutput::open},
    OutputKind{kPulseOutputName, &PulseOutput::open},
    OutputKind{"alsa", &DriverOutput::openAlsa},
    OutputKind{"jack", &DriverOutput::openJack},
};

} // namespace

FluidSynthPort::FluidSynthPort(const engine::TickClock& clock, PortSettings settings)
    : clock_(clock), settings_(std::move(settings)) {}

FluidSynthPort::~FluidSynthPort() {
    close();
}

bool FluidSynthPort::open() {
    return open({});
}

bool FluidSynthPort::open(const std::function<void(bool)>& decided) {
    close();
    const auto decide = [&](bool opened) {
        if (decided) {
            decided(opened);
        }
        return opened;
    };
    SynthesizerSettings synthSettings = settings_.synth;
    synthSettings.loadPrograms = false; // below, once it is known that the port opens
    auto synth = Synthesizer::createWithFirst(settings_.soundFonts, synthSettings, &soundFontPath_);
    if (!synth) {
        return decide(false);
    }
    auto playing = std::make_shared<Playing>(clock_, std::move(synth), settings_);
    playing->core.setReady(false);
    OutputSettings output = settings_.output;
    output.rateHz = playing->synth->sampleRateHz();
    for (const auto& name : settings_.audioDrivers) {
        const auto kind = std::find_if(kOutputs.begin(), kOutputs.end(),
                                       [&](const OutputKind& k) { return k.name == name; });
        if (kind == kOutputs.end()) {
            continue;
        }
        playing->output = kind->open(playing->core, *playing->synth, output);
        if (playing->output) {
            driverName_ = name;
            break;
        }
    }
    if (driverName_.empty()) {
        soundFontPath_.clear();
        return decide(false);
    }
    playing_ = playing;
    decide(true);
    // What the first click needs, while the window comes up; messages sent meanwhile wait.
    // The accent first: a triangle cut by the next plays on voices used before.
    playing->synth->loadPrograms();
    const std::array clicks{
        engine::ShortMessage::noteOn(engine::kClickChannel, engine::kAccentClickNote,
                                     engine::kClickVelocity),
        engine::ShortMessage::noteOn(engine::kClickChannel, engine::kPlainClickNote,
                                     engine::kClickVelocity)};
    playing->clicks = ClickSounds::render(*playing->synth, clicks);
    playing->timeline.setClickSounds(&playing->clicks);
    // The clicks are mixed from their sounds: the kit's samples (8.9 MB) go.
    playing->synth->releaseChannel(engine::kClickChannel);
    playing->core.setReady(true);
    playing->core.wake();
    return true;
}

void FluidSynthPort::send(engine::ShortMessage message) {
    if (playing_) {
        playing_->timeline.send(message);
        playing_->core.wake();
    }
}

void FluidSynthPort::schedule(engine::ShortMessage message, engine::TickTime due) {
    if (playing_) {
        playing_->timeline.schedule(message, due);
        playing_->core.wake();
    }
}

void FluidSynthPort::wake() {
    if (playing_) {
        playing_->core.wake();
    }
}

void FluidSynthPort::setRunGoing(bool going) {
    if (playing_) {
        playing_->core.setRunGoing(going);
    }
}

void FluidSynthPort::cancelFrom(engine::TickTime from) {
    if (playing_) {
        playing_->timeline.cancelFrom(from);
        playing_->core.wake(); // what is mixed in already may be rewritten
    }
}

FluidSynthPort::Stats FluidSynthPort::stats() const {
    Stats stats;
    if (playing_) {
        stats.underruns = playing_->core.underruns();
        stats.streamsOpened = playing_->core.streamsOpened();
    }
    return stats;
}

void FluidSynthPort::close() {
    driverName_.clear();
    if (!playing_) {
        return;
    }
    // Ending a stream or a FluidSynth driver waits on the audio thread, which a frozen server
    // can hold for as long as it stays frozen: the ending gets its own thread and, past the
    // limit, finishes there on its own.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([playing = std::move(playing_), done]() mutable {
        playing.reset();
        done->set_value();
    }).detach();
    finished.wait_for(settings_.closeLimit);
}

} // namespace ravolin::sound
