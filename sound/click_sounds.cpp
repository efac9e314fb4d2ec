#include "sound/click_sounds.h"

#include "sound/synthesizer.h"

#include <algorithm>
#include <cmath>

namespace ravolin::sound {
namespace {

namespace kind = engine::message_kind;

// FluidSynth cuts a note of an exclusive class by giving its volume envelope a release of
// -200 timecents (0.891 s for the whole 96 dB) in place of its own.
constexpr double kCutReleaseSeconds = 0.8908987181403393;
constexpr double kReleaseRangeDb = 96;
// FluidSynth's shortest note (synth.min-note-length): a note cut sooner is cut then.
constexpr double kMinNoteMs = 10;

std::int64_t attackFrames(std::span<const float> stereo) {
    float peak = 0;
    for (float v : stereo) {
        peak = std::max(peak, std::abs(v));
    }
    const auto first = std::find_if(stereo.begin(), stereo.end(),
                                    [&](float v) { return std::abs(v) >= 0.1f * peak; });
    return static_cast<std::int64_t>(first - stereo.begin()) / 2;
}

} // namespace

ClickSounds ClickSounds::render(Synthesizer& synth, std::span<const engine::ShortMessage> noteOns) {
    ClickSounds clicks;
    const double rateHz = synth.sampleRateHz();
    for (engine::ShortMessage noteOn : noteOns) {
        RenderedNote note = synth.renderNote(noteOn);
        ClickSound sound;
        sound.noteOn = noteOn;
        sound.attackFrames = attackFrames(note.stereo);
        sound.exclusiveClass = note.exclusiveClass;
        if (note.exclusiveClass != 0 && note.releaseSeconds > kCutReleaseSeconds) {
            // The cut's slope less the note's own release, which the rendered sound has.
            const double extraDbPerSecond =
                kReleaseRangeDb * (1 / kCutReleaseSeconds - 1 / note.releaseSeconds);
            sound.fadePerFrame = std::pow(10.0, -extraDbPerSecond / 20 / rateHz);
            sound.fadeFrames = static_cast<std::int64_t>(kCutReleaseSeconds * rateHz);
            sound.minNoteFrames = static_cast<std::int64_t>(kMinNoteMs * rateHz / 1000);
        }
        sound.stereo = std::move(note.stereo);
        clicks.sounds_.push_back(std::move(sound));
    }
    return clicks;
}

const ClickSound* ClickSounds::find(engine::ShortMessage message) const {
    const int k = message.kind();
    if (k != kind::kNoteOn && k != kind::kNoteOff) {
        return nullptr;
    }
    for (const auto& sound : sounds_) {
        const bool sameNote =
            sound.noteOn.channel() == message.channel() && sound.noteOn.data1() == message.data1();
        if (sameNote && (k == kind::kNoteOff || sound.noteOn == message)) {
            return &sound;
        }
    }
    return nullptr;
}

} // namespace ravolin::sound
