#pragma once

#include "engine/tick_clock.h"
#include "sound/click_sounds.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ravolin::sound {

// The clicks placed on the stream's frames, mixed in at their exact frames. A click placed
// on a frame not yet played may be taken back and the frames mixed again, so the output can
// rewrite what it has not played yet. The thread that fills the stream owns it.
class ClickMixer {
public:
    ClickMixer();

    // `due` is the moment the click belongs to, by which cancelFrom finds it.
    void place(const ClickSound& sound, std::int64_t frame, engine::TickTime due);
    // Takes back the clicks due at `from` or later that start at `notBefore` or later;
    // returns the first frame that changed, if any.
    std::optional<std::int64_t> cancelFrom(engine::TickTime from, std::int64_t notBefore);
    // Adds what sounds in the frames from `firstFrame` on.
    void mix(std::span<float> stereo, std::int64_t firstFrame) const;
    // Clicks over before `frame` are dropped: that part of the stream is not mixed again.
    void forgetBefore(std::int64_t frame);
    // A click still sounds at `frame` or later.
    bool soundingFrom(std::int64_t frame) const;

private:
    struct Voice {
        const ClickSound* sound;
        std::int64_t start;
        engine::TickTime due;
    };
    // Where a voice ends, and where a later note of its class starts to fade it (if any).
    struct Span {
        std::int64_t end;
        std::optional<std::int64_t> fadeFrom;
    };
    Span spanOf(std::size_t voice) const;

    double minNoteFrames_ = 0;
    std::vector<Voice> voices_; // by start frame
};

} // namespace ravolin::sound
