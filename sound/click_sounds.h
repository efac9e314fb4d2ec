#pragma once

#include "engine/short_message.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ravolin::sound {

class Synthesizer;

// A click as the output mixes it: the synthesizer's own sound of its note, rendered once, so
// that every click starts on its exact frame (FluidSynth starts notes only on the boundaries
// of its 64-frame blocks).
struct ClickSound {
    engine::ShortMessage noteOn;
    std::vector<float> stereo; // interleaved, from the note-on's frame
    // The near silence a sample may start with before it is heard (to a tenth of its peak):
    // the side stick's is 3 ms, the triangle's under 1.
    std::int64_t attackFrames = 0;
    // Notes of one exclusive class (not 0) on one channel cut each other, as FluidSynth does:
    // a new one fades out those still ringing, by fadePerFrame a frame over fadeFrames, from
    // its own frame on but no sooner than minNoteFrames after the ringing one began.
    int exclusiveClass = 0;
    double fadePerFrame = 1;
    std::int64_t fadeFrames = 0;
    std::int64_t minNoteFrames = 0;

    std::int64_t frames() const { return static_cast<std::int64_t>(stereo.size() / 2); }
};

// The clicks' sounds, rendered once through the synthesizer that plays everything else, at
// its rate and with its SoundFont.
class ClickSounds {
public:
    ClickSounds() = default;
    // Renders each note-on, the first one first: it gets voices never used before. Call it
    // before any output plays.
    static ClickSounds render(Synthesizer& synth, std::span<const engine::ShortMessage> noteOns);

    // The sound of a note-on, or of the note-off that ends it at once; none for any other
    // message.
    const ClickSound* find(engine::ShortMessage message) const;
    const std::vector<ClickSound>& sounds() const { return sounds_; }

private:
    std::vector<ClickSound> sounds_;
};

} // namespace ravolin::sound
