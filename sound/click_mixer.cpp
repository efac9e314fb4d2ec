/*
 * Keeps the placed clicks in one list sorted by start frame and adds their samples to a buffer on
 * request. No voice stores its end: mixing, forgetting and the ringing test ask spanOf, which
 * searches further along the list for a note that cuts it. Mixing changes no state, so frames can
 * be mixed again until forgetBefore drops their voices.
 */
#include "sound/click_mixer.h"

#include <algorithm>
#include <cmath>

namespace ravolin::sound {
namespace {

// Far more than ever ring at once (a triangle rings 3 s; a stall's catch-up plays a bar in
// 20 ms steps): placing never allocates on the audio thread.
constexpr std::size_t kVoicesReserved = 256;

} // namespace

ClickMixer::ClickMixer() {
    voices_.reserve(kVoicesReserved);
}

void ClickMixer::place(const ClickSound& sound, std::int64_t frame, engine::TickTime due) {
    // A click goes behind those already on the same frame, so of two equal starts the one placed
    // last counts as the later note in spanOf.
    const auto at = std::upper_bound(voices_.begin(), voices_.end(), frame,
                                     [](std::int64_t f, const Voice& v) { return f < v.start; });
    // The voice holds a pointer, so the sound must outlive it and stay at its address.
    voices_.insert(at, {&sound, frame, due});
}

std::optional<std::int64_t> ClickMixer::cancelFrom(engine::TickTime from, std::int64_t notBefore) {
    std::optional<std::int64_t> first;
    std::erase_if(voices_, [&](const Voice& v) {
        if (v.start < notBefore || engine::msBetween(v.due, from) < 0) {
            return false;
        }
        first = first ? std::min(*first, v.start) : v.start;
        return true;
    });
    return first;
}

// Worked out from the voices as they stand, so a cancelled cut leaves no fade behind.
ClickMixer::Span ClickMixer::spanOf(std::size_t i) const {
    const Voice& v = voices_[i];
    const ClickSound& sound = *v.sound;
    Span span{v.start + sound.frames(), std::nullopt};
    if (sound.exclusiveClass == 0) {
        return span;
    }
    for (std::size_t j = i + 1; j < voices_.size(); ++j) {
        const ClickSound& later = *voices_[j].sound;
        if (later.exclusiveClass == sound.exclusiveClass &&
            later.noteOn.channel() == sound.noteOn.channel()) {
            // The ringing note first gets its minimum length: with minNoteFrames 480, a note at
            // 1000 that is cut by one at 1200 fades from 1480.
            const std::int64_t from = std::max(voices_[j].start, v.start + sound.minNoteFrames);
            if (from < span.end) {
                span.fadeFrom = from;
                span.end = std::min(span.end, from + sound.fadeFrames);
            }
            break;
        }
    }
    return span;
}

void ClickMixer::mix(std::span<float> stereo, std::int64_t firstFrame) const {
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    const std::int64_t endFrame = firstFrame + frames;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        const Voice& v = voices_[i];
        if (v.start >= endFrame) {
            break;
        }
        const Span span = spanOf(i);
        const std::int64_t from = std::max(firstFrame, v.start);
        const std::int64_t to = std::min(endFrame, span.end);
        if (from >= to) {
            continue;
        }
        const float* sound = v.sound->stereo.data();
        float* out = stereo.data();
        double gain = 1;
        std::int64_t f = from;
        // A fade begun in an earlier buffer goes on at the gain it had reached: if it started at
        // frame 1000, a buffer from 1200 begins with fadePerFrame to the power 200.
        if (span.fadeFrom && from > *span.fadeFrom) {
            gain = std::pow(v.sound->fadePerFrame, static_cast<double>(from - *span.fadeFrom));
        }
        const std::int64_t fadeFrom = span.fadeFrom.value_or(to);
        for (; f < std::min(to, fadeFrom); ++f) {
            out[2 * (f - firstFrame)] += sound[2 * (f - v.start)];
            out[2 * (f - firstFrame) + 1] += sound[2 * (f - v.start) + 1];
        }
        for (; f < to; ++f) {
            const auto g = static_cast<float>(gain);
            out[2 * (f - firstFrame)] += g * sound[2 * (f - v.start)];
            out[2 * (f - firstFrame) + 1] += g * sound[2 * (f - v.start) + 1];
            gain *= v.sound->fadePerFrame;
        }
    }
}

void ClickMixer::forgetBefore(std::int64_t frame) {
    // From the front only: a later note may be what fades an earlier one still ringing.
    std::size_t over = 0;
    // Ends are not in order, so finished voices behind one still ringing wait for a later call.
    while (over < voices_.size() && spanOf(over).end <= frame) {
        ++over;
    }
    voices_.erase(voices_.begin(), voices_.begin() + static_cast<std::ptrdiff_t>(over));
}

bool ClickMixer::soundingFrom(std::int64_t frame) const {
    // Every voice may have to be asked, since an early long click can outlast later ones.
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (spanOf(i).end > frame) {
            return true;
        }
    }
    return false;
}

} // namespace ravolin::sound
