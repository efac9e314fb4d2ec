#include "sound/fluidsynth_port.h"

#include "engine/beat_engine.h"

#include "sound/click_timeline.h"
#include "sound/pipewire_output.h"
#include "sound/pulse_output.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace ravolin::sound {

std::vector<std::filesystem::path> defaultSoundFonts() {
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
}

// Everything that sounds, shared with the thread that ends it so that a stuck server never
// holds up close().
struct FluidSynthPort::Playing final : StreamSource, RenderTarget {
    Playing(const engine::TickClock& c, std::unique_ptr<Synthesizer> s, const PortSettings& p)
        : clock(c), synth(std::move(s)), timeline(p.delayMs, clockSettings(*synth)) {}
    // Both audio threads stop before what they render from goes.
    ~Playing() override {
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

    // StreamSource, on the output's threads.
    void streamStarted(double bufferMs) override {
        const engine::TickTime now = clock.now();
        timeline.dropStale(now);
        timeline.startStream(now, bufferMs);
    }
    void streamInterrupted(double bufferMs) override {
        timeline.streamInterrupted(clock.now(), bufferMs);
    }
    void streamPlaying(double frame) override { timeline.observe(clock.now(), frame); }
    void fill(std::span<float> stereo) override { timeline.render(*this, stereo); }
    bool silent() const override { return synth->activeVoices() == 0 && !timeline.hasQueued(); }
    // A click's tail rings for a second or more after the last beat of a run; the next run's
    // first beat must not land behind it. The tuning tone is held: it keeps its margin.
    bool wantsShortQueue() const override {
        return silent() || (!runGoing.load() && synth->heldVoices() == 0);
    }

    // RenderTarget
    void apply(engine::ShortMessage message) override { synth->send(message); }
    void render(std::span<float> stereo) override { synth->renderInterleaved(stereo); }

    // FluidSynth's driver calls back once per period: the frames it asks for play about the
    // whole buffer after now.
    void fillDriver(std::span<float> left, std::span<float> right, double latencyFrames) {
        const engine::TickTime now = clock.now();
        if (!driverStarted) {
            driverStarted = true;
            timeline.startStream(now, latencyFrames * 1000.0 / synth->sampleRateHz());
        } else {
            timeline.observe(now, static_cast<double>(timeline.renderedFrames()) - latencyFrames);
        }
        scratch.resize(2 * left.size());
        timeline.render(*this, scratch);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = scratch[2 * i];
            right[i] = scratch[2 * i + 1];
        }
    }

    void wake() {
        if (output) {
            output->wake();
        }
    }

    const engine::TickClock& clock;
    std::unique_ptr<Synthesizer> synth;
    ClickTimeline timeline;
    bool driverStarted = false;
    std::atomic<bool> runGoing{false}; // the engine hands its clicks over ahead
    std::vector<float> scratch;
    // PipeWire's or the PulseAudio protocol's; none for FluidSynth's drivers. Last: its
    // threads stop before the rest goes.
    std::unique_ptr<StreamOutput> output;
};

namespace {

// One of this program's own outputs (`name` is kPipeWireOutputName or kPulseOutputName),
// pulling from `source`; empty if it does not start.
std::unique_ptr<StreamOutput> openStreamOutput(const std::string& name, StreamSource& source,
                                               double rateHz, const PortSettings& settings) {
    if (name == kPipeWireOutputName) {
        PipeWireOutput::Settings pipeWire;
        pipeWire.rateHz = rateHz;
        pipeWire.quantumFrames = settings.pipeWireQuantumFrames;
        pipeWire.idleMs = settings.idleMs;
        return PipeWireOutput::open(source, pipeWire);
    }
    PulseOutput::Settings pulse;
    pulse.rateHz = rateHz;
    pulse.bufferMs = settings.bufferMs;
    pulse.requestMs = settings.requestMs;
    pulse.idleMs = settings.idleMs;
    // A click sent for now lands where the queue ends, at most this far ahead, plus its
    // sample's attack (3 ms), the synthesizer's block (1.3 ms) and the jitter of the clock's
    // reports, which move a graph cycle at a time on PipeWire: with 10 ms left for those, a
    // busy machine's first beat once came 5 ms late.
    pulse.quietQueueMs = settings.delayMs - 20;
    return PulseOutput::open(source, pulse);
}

} // namespace

FluidSynthPort::FluidSynthPort(const engine::TickClock& clock, PortSettings settings)
    : clock_(clock), settings_(std::move(settings)) {}

FluidSynthPort::~FluidSynthPort() {
    close();
}

bool FluidSynthPort::open() {
    close();
    std::unique_ptr<Synthesizer> synth;
    for (const auto& path : settings_.soundFonts) {
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            synth = Synthesizer::create(path, settings_.synth);
        }
        if (synth) {
            soundFontPath_ = path;
            break;
        }
    }
    if (!synth) {
        return false;
    }
    const auto available = synth->availableDrivers();
    auto playing = std::make_shared<Playing>(clock_, std::move(synth), settings_);
    for (int key : {engine::kPlainClickNote, engine::kAccentClickNote}) {
        const auto noteOn =
            engine::ShortMessage::noteOn(engine::kClickChannel, key, engine::kClickVelocity);
        playing->timeline.setAttack(engine::kClickChannel, key, playing->synth->attackMs(noteOn));
    }
    for (const auto& name : settings_.audioDrivers) {
        if (name == kPipeWireOutputName || name == kPulseOutputName) {
            playing->output =
                openStreamOutput(name, *playing, playing->synth->sampleRateHz(), settings_);
            if (playing->output) {
                driverName_ = name;
                break;
            }
            continue;
        }
        if (name == "file" ||
            std::find(available.begin(), available.end(), name) == available.end()) {
            continue;
        }
        const double latencyFrames = settings_.periodFrames * settings_.periods;
        Playing* self = playing.get();
        if (playing->synth->startDriver(
                name, settings_.periodFrames, settings_.periods,
                [self, latencyFrames](std::span<float> left, std::span<float> right) {
                    self->fillDriver(left, right, latencyFrames);
                })) {
            driverName_ = name;
            break;
        }
    }
    if (driverName_.empty()) {
        soundFontPath_.clear();
        return false;
    }
    playing_ = std::move(playing);
    return true;
}

void FluidSynthPort::send(engine::ShortMessage message) {
    if (playing_) {
        playing_->timeline.send(message);
        playing_->wake();
    }
}

void FluidSynthPort::sendAt(engine::ShortMessage message, engine::TickTime due) {
    if (playing_) {
        playing_->timeline.sendAt(message, due);
        playing_->wake();
    }
}

void FluidSynthPort::prepare() {
    if (playing_) {
        playing_->wake();
    }
}

void FluidSynthPort::runStarted() {
    if (playing_) {
        playing_->runGoing = true;
    }
}

void FluidSynthPort::runEnded() {
    if (playing_) {
        playing_->runGoing = false;
    }
}

void FluidSynthPort::cancelQueued() {
    if (playing_) {
        playing_->timeline.cancelQueued();
    }
}

FluidSynthPort::Stats FluidSynthPort::stats() const {
    Stats stats;
    if (playing_ && playing_->output) {
        stats.underruns = playing_->output->underruns();
        stats.streamsOpened = playing_->output->streamsOpened();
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
