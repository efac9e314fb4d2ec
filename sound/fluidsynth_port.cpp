#include "sound/fluidsynth_port.h"

#include "engine/beat_engine.h"

#include "sound/click_sounds.h"
#include "sound/click_timeline.h"
#include "sound/driver_output.h"
#include "sound/pipewire_output.h"
#include "sound/pulse_output.h"
#include "sound/release_within.h"
#include "sound/stream_core.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <malloc.h>
#include <mutex>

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

// A window that never says it is up holds the first click's sounds no longer.
constexpr auto kRenderingHoldLimit = std::chrono::seconds(1);

// An open that failed this late waited out its server's connect limit: a server is there and
// does not answer.
constexpr auto kNoAnswerAfter = std::chrono::milliseconds(kConnectLimitMs * 9 / 10);

// Where a server did not answer, these would lead back into it: PipeWire's PulseAudio service
// is part of PipeWire, and ALSA's default device (its configuration's hook included) goes
// through the PulseAudio protocol on a desktop.
bool leadsIntoAServer(const std::string& output) {
    return output == kPulseOutputName || output == "alsa";
}

// FluidSynth's drivers keep their own names.
std::string outputTitle(const std::string& output) {
    if (output == kPipeWireOutputName) {
        return "PipeWire";
    }
    return output == kPulseOutputName ? "PulseAudio" : output;
}

// A path as a message shows it: its last few dozen characters, control bytes escaped, so that a
// strange name neither floods nor drives the terminal.
std::string shownPath(const std::filesystem::path& path) {
    constexpr std::size_t kMaxShown = 48;
    std::string text = path.string();
    std::string shown;
    if (text.size() > kMaxShown) {
        shown = "...";
        text = text.substr(text.size() - kMaxShown);
    }
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            constexpr const char* kHex = "0123456789abcdef";
            shown += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
        } else {
            shown.push_back(static_cast<char>(c));
        }
    }
    return shown;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string line;
    for (const auto& part : parts) {
        line += (line.empty() ? "" : "; ") + part;
    }
    return line;
}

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
    failure_.clear();
    soundFontPath_.clear();
    const auto decide = [&](bool opened) {
        if (decided) {
            decided(opened);
        }
        return opened;
    };
    // Whether a SoundFont is there is known from its header; it is parsed once the port is
    // known to open, and the window, if one waits for it, is up.
    std::vector<std::filesystem::path> soundFonts;
    std::vector<std::string> problems;
    for (const auto& path : settings_.soundFonts) {
        const std::string problem = soundFontProblem(path);
        if (problem.empty()) {
            soundFonts.push_back(path);
        } else {
            problems.push_back(shownPath(path) + " " + problem);
        }
    }
    const auto noSoundFont = [&] {
        return "no SoundFont: " +
               (problems.empty() ? std::string("none to try") : joined(problems));
    };
    auto synth = soundFonts.empty() ? nullptr : Synthesizer::createEmpty(settings_.synth);
    if (!synth) {
        failure_ =
            soundFonts.empty() ? noSoundFont() : "no synthesizer: FluidSynth could not be loaded";
        return decide(false);
    }
    auto playing = std::make_shared<Playing>(clock_, std::move(synth), settings_);
    playing->core.setReady(false);
    OutputSettings output = settings_.output;
    output.rateHz = playing->synth->sampleRateHz();
    std::vector<std::string> tried;
    bool noAnswer = false;
    for (const auto& name : settings_.audioDrivers) {
        const auto kind = std::find_if(kOutputs.begin(), kOutputs.end(),
                                       [&](const OutputKind& k) { return k.name == name; });
        if (kind == kOutputs.end()) {
            continue;
        }
        if (noAnswer && leadsIntoAServer(name)) {
            tried.push_back(outputTitle(name) + " passed over, as it leads into that server");
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        playing->output = kind->open(playing->core, *playing->synth, output);
        if (playing->output) {
            driverName_ = name;
            break;
        }
        if (std::chrono::steady_clock::now() - start >= kNoAnswerAfter) {
            noAnswer = true;
            tried.push_back(outputTitle(name) + " did not answer within " +
                            std::to_string(kConnectLimitMs / 1000) + " s");
        } else {
            tried.push_back(outputTitle(name) + " did not play");
        }
    }
    if (driverName_.empty()) {
        failure_ =
            "no sound output: " + (tried.empty() ? std::string("none to try") : joined(tried));
        return decide(false);
    }
    {
        const std::lock_guard lock(deciding_);
        if (abandoned_) {
            // Nobody waits for this port any more; it goes here, however long that takes.
            driverName_.clear();
            failure_ = "the sound output opened too late";
            return false;
        }
        playing_ = playing;
        live_ = true;
    }
    decide(true);
    // What the first click needs, once the window is up; messages sent meanwhile wait.
    waitToRender();
    for (const auto& path : soundFonts) {
        if (playing->synth->loadSoundFont(path)) {
            soundFontPath_ = path;
            break;
        }
        problems.push_back(shownPath(path) + " could not be loaded");
    }
    if (soundFontPath_.empty()) {
        // Found too late for the failure box: the port plays nothing, and says why.
        failure_ = noSoundFont();
        return false;
    }
    // The accent first: a triangle cut by the next plays on voices used before.
    playing->synth->loadPrograms();
    const std::array clicks{
        engine::ShortMessage::noteOn(engine::kClickChannel, engine::kAccentClickNote,
                                     engine::kClickVelocity),
        engine::ShortMessage::noteOn(engine::kClickChannel, engine::kPlainClickNote,
                                     engine::kClickVelocity)};
    playing->clicks = ClickSounds::render(*playing->synth, clicks);
    playing->timeline.setClickSounds(&playing->clicks);
    // The clicks are mixed from their sounds: the kit's samples go, and with every program
    // the port plays selected, so does the copy of the SoundFont they were read from. What the
    // file's parse and the renders freed goes back to the system.
    playing->synth->releaseChannel(engine::kClickChannel);
    playing->synth->letGoOfHeldSoundFont();
    malloc_trim(0);
    playing->core.setReady(true);
    playing->core.wake();
    return true;
}

void FluidSynthPort::holdRenderingUntilGoOn() {
    const std::lock_guard lock(rendering_);
    holdRendering_ = true;
}

void FluidSynthPort::goOn() {
    {
        const std::lock_guard lock(rendering_);
        holdRendering_ = false;
    }
    renderingMayStart_.notify_all();
}

void FluidSynthPort::waitToRender() {
    std::unique_lock lock(rendering_);
    renderingMayStart_.wait_for(lock, kRenderingHoldLimit, [this] { return !holdRendering_; });
}

bool FluidSynthPort::abandon() {
    const std::lock_guard lock(deciding_);
    abandoned_ = !live_;
    return abandoned_;
}

void FluidSynthPort::send(engine::ShortMessage message) {
    if (live_) {
        playing_->timeline.send(message);
        playing_->core.wake();
    }
}

void FluidSynthPort::schedule(engine::ShortMessage message, engine::TickTime due) {
    if (live_) {
        playing_->timeline.schedule(message, due);
        playing_->core.wake();
    }
}

void FluidSynthPort::wake() {
    if (live_) {
        playing_->core.wake();
    }
}

void FluidSynthPort::setRunGoing(bool going) {
    if (live_) {
        playing_->core.setRunGoing(going);
    }
}

void FluidSynthPort::cancelFrom(engine::TickTime from) {
    if (live_) {
        playing_->timeline.cancelFrom(from);
        playing_->core.wake(); // what is mixed in already may be rewritten
    }
}

FluidSynthPort::Stats FluidSynthPort::stats() const {
    Stats stats;
    if (live_) {
        stats.underruns = playing_->core.underruns();
        stats.streamsOpened = playing_->core.streamsOpened();
    }
    return stats;
}

void FluidSynthPort::close() {
    if (!live_) {
        return;
    }
    live_ = false;
    driverName_.clear();
    // Ending a stream or a FluidSynth driver waits on the audio thread.
    releaseWithin(std::move(playing_), settings_.closeLimit);
}

} // namespace ravolin::sound
