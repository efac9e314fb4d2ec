/*
 * Carries messages from a queue onto the stream's frames. Senders touch only the queue and the
 * list of cancels, both under the mutex. The filling thread turns due times into frames through
 * the clock follower, has the synthesizer render, stores that sound in a ring and adds the mixer's
 * clicks on top. A stream begins with startStream; to alter frames already filled, changesFrom
 * comes first and remix then gives their new sound.
 */
#include "sound/click_timeline.h"

#include "sound/click_sounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ravolin::sound {

// At 48000 Hz the hold is 1920 frames and the kept sound 96000 floats. holdUntil_ is set from
// holdFrames_, which must stay declared before it.
ClickTimeline::ClickTimeline(double delayMs, const AudioClockFollower::Settings& clock)
    : delayMs_(delayMs), rateHz_(clock.nominalRateHz), follower_(clock),
      holdFrames_(kHoldForReportMs * clock.nominalRateHz / 1000),
      holdUntil_(static_cast<std::int64_t>(holdFrames_)),
      synthSound_(2 * static_cast<std::size_t>(kKeptMs * clock.nominalRateHz / 1000)) {
    landings_.reserve(kMaxQueued);
    cancels_.reserve(kMaxQueued);
    synthScratch_.reserve(synthSound_.size());
}

void ClickTimeline::push(Entry entry) {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxQueued) {
        queue_.erase(queue_.begin());
    }
    queue_.push_back(entry);
}

void ClickTimeline::send(engine::ShortMessage message) {
    push({message, std::nullopt});
}

void ClickTimeline::schedule(engine::ShortMessage message, engine::TickTime due) {
    push({message, due});
}

// Queued messages go at once; the mixer belongs to the filling thread, so for clicks already there
// the time is only noted. Untimed messages stay.
void ClickTimeline::cancelFrom(engine::TickTime from) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_,
                  [&](const Entry& e) { return e.due && engine::msBetween(*e.due, from) >= 0; });
    if (cancels_.size() < kMaxQueued) {
        cancels_.push_back(from);
    }
}

bool ClickTimeline::hasQueued() const {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

// With a delay of 50 ms, a click due 60 ms ago goes and one due 40 ms ago stays, as its sound is
// still to come. Untimed messages stay whatever their age.
void ClickTimeline::dropStale(engine::TickTime now) {
    std::lock_guard lock(mutex_);
    std::erase_if(
        queue_, [&](const Entry& e) { return e.due && engine::msBetween(now, *e.due) > delayMs_; });
}

// The queue is left for the new stream to play. position_ must be 0 before streamInterrupted,
// which works out the hold and the clock's anchor from it.
void ClickTimeline::startStream(engine::TickTime now, double bufferMs) {
    position_ = 0;
    synthQuietFrom_ = 0;
    mixer_.forgetBefore(std::numeric_limits<std::int64_t>::max());
    std::fill(synthSound_.begin(), synthSound_.end(), 0.0f);
    streamInterrupted(now, bufferMs);
}

void ClickTimeline::streamInterrupted(engine::TickTime now, double bufferMs) {
    reported_ = false;
    holdUntil_ = position_ + static_cast<std::int64_t>(holdFrames_);
    follower_.restart({now.tick, now.offsetMs + bufferMs}, static_cast<double>(position_));
}

void ClickTimeline::observe(engine::TickTime now, double playingFrame) {
    if (!reported_) {
        // The stream's first word on when it plays beats any estimate.
        reported_ = true;
        follower_.restart(now, playingFrame);
        return;
    }
    follower_.observe(now, playingFrame);
}

double ClickTimeline::landingFrame(const Entry& entry, std::int64_t notBefore) const {
    if (!entry.due) {
        return static_cast<double>(notBefore);
    }
    const ClickSound* sound = sounds_ ? sounds_->find(entry.message) : nullptr;
    const double attack = sound ? static_cast<double>(sound->attackFrames) : 0;
    const engine::TickTime heard{entry.due->tick, entry.due->offsetMs + delayMs_};
    // If the due time plus the delay falls on frame 10000 and the attack is 144 frames, the click
    // starts at 9856; with notBefore at 9900 it starts there, late but whole.
    return std::max(static_cast<double>(notBefore), std::round(follower_.frameAt(heard) - attack));
}

void ClickTimeline::collect(std::int64_t notBefore, std::int64_t end, bool timedToo) {
    landings_.clear();
    std::lock_guard lock(mutex_);
    // Taken in the order sent; each entry's frame is worked out now, from the clock as
    // followed so far.
    auto kept = queue_.begin();
    // Entries not taken are moved up in place and keep their order. An untimed one gets the frame
    // notBefore, so a block of at least one frame takes it.
    for (auto& entry : queue_) {
        const double frame = landingFrame(entry, notBefore);
        if ((entry.due && !timedToo) || frame >= static_cast<double>(end)) {
            *kept++ = entry;
        } else {
            landings_.push_back({frame, entry});
        }
    }
    queue_.erase(kept, queue_.end());
    // Timed messages are sent in due order, so a stable sort keeps the order of messages
    // for one frame as they were sent.
    std::stable_sort(landings_.begin(), landings_.end(),
                     [](const Landing& a, const Landing& b) { return a.frame < b.frame; });
}

// Render passes position_, and clicks already placed start before it, so they play on and the list
// is cleared. An output that rewrites must therefore call changesFrom before render for a cancel
// to reach frames already filled.
void ClickTimeline::takeCancels(std::int64_t notBefore) {
    std::lock_guard lock(mutex_);
    for (const engine::TickTime& from : cancels_) {
        mixer_.cancelFrom(from, notBefore);
    }
    cancels_.clear();
}

void ClickTimeline::renderSynth(RenderTarget& target, std::int64_t from, std::span<float> stereo) {
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    std::int64_t done = 0;
    bool applied = false;
    // Counts frames from the block's start: a message 300 frames into a block of 1024 splits it
    // into 300 and 724. A second message for the same frame finds nothing to render, so both are
    // applied before the sound goes on.
    const auto renderUpTo = [&](std::int64_t upTo) {
        if (upTo <= done) {
            return;
        }
        auto part = stereo.subspan(static_cast<std::size_t>(2 * done),
                                   static_cast<std::size_t>(2 * (upTo - done)));
        // Once a message is applied, the rest is rendered without asking for silence.
        // synthQuietFrom_ moves only past frames really rendered; changesFrom relies on that.
        if (!applied && target.silent()) {
            std::fill(part.begin(), part.end(), 0.0f); // nothing to render
        } else {
            target.render(part);
            synthQuietFrom_ = from + upTo;
        }
        done = upTo;
    };
    for (const auto& [frame, entry] : landings_) {
        // The mixer has these sounds; find matches their note-offs too, so neither reaches the
        // synthesizer.
        if (sounds_ && sounds_->find(entry.message)) {
            continue;
        }
        renderUpTo(static_cast<std::int64_t>(frame) - from);
        target.apply(entry.message);
        applied = true;
    }
    renderUpTo(frames);
    // Kept, so that the frames can be mixed again with other clicks.
    const auto kept = static_cast<std::int64_t>(synthSound_.size() / 2);
    // With 48000 frames kept, frame 50000 goes to slot 2000. This comes before the clicks are
    // mixed in, so remix can add a different set.
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto at = static_cast<std::size_t>(2 * ((from + f) % kept));
        synthSound_[at] = stereo[static_cast<std::size_t>(2 * f)];
        synthSound_[at + 1] = stereo[static_cast<std::size_t>(2 * f + 1)];
    }
}

void ClickTimeline::render(RenderTarget& target, std::span<float> stereo) {
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    const std::int64_t end = position_ + frames;
    // Until a new or interrupted stream has said when it plays, clicks wait, for a while:
    // placed by the estimate they could land a buffer's length early.
    const bool placeClicks = reported_ || position_ >= holdUntil_;
    // Cancels go before collect, or a click scheduled anew after a cancel could be taken back with
    // the old ones.
    takeCancels(position_);
    collect(position_, end, placeClicks);
    renderSynth(target, position_, stereo);
    for (const auto& [frame, entry] : landings_) {
        if (const ClickSound* sound = sounds_ ? sounds_->find(entry.message) : nullptr) {
            if (entry.message.kind() == engine::message_kind::kNoteOn) {
                mixer_.place(*sound, static_cast<std::int64_t>(frame), *entry.due);
            }
        }
    }
    mixer_.mix(stereo, position_);
    position_ = end;
    mixer_.forgetBefore(oldestKeptFrame());
    clicksRinging_ = mixer_.soundingFrom(position_);
}

void ClickTimeline::renderSilence(std::span<float> stereo) {
    std::fill(stereo.begin(), stereo.end(), 0.0f);
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    const auto kept = static_cast<std::int64_t>(synthSound_.size() / 2);
    // Without clearing these slots, remix would find older sound in them.
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto at = static_cast<std::size_t>(2 * ((position_ + f) % kept));
        synthSound_[at] = 0;
        synthSound_[at + 1] = 0;
    }
    position_ += frames;
}

std::optional<std::int64_t> ClickTimeline::changesFrom(RenderTarget& target,
                                                       std::int64_t earliest) {
    earliest = std::clamp(earliest, oldestKeptFrame(), position_);
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> changed;
    const auto changes = [&](std::int64_t frame) {
        changed = changed ? std::min(*changed, frame) : frame;
    };
    for (const engine::TickTime& from : cancels_) {
        if (const auto frame = mixer_.cancelFrom(from, earliest)) {
            changes(*frame);
        }
    }
    cancels_.clear();
    if (!reported_) {
        return changed; // placed by the estimate, a click could land a buffer early
    }
    // Clicks handed over after their frame was rendered (a run's first beat, due at once, or
    // a hand-over held up) go in now; so does a silent synthesizer's first message, from the
    // earliest frame, since silence is the same whenever it was rendered.
    const bool synthCanStartEarly = target.silent() && synthQuietFrom_ <= earliest;
    landings_.clear();
    auto kept = queue_.begin();
    bool synthMessages = false;
    for (auto& entry : queue_) {
        const double frame = landingFrame(entry, earliest);
        const ClickSound* sound = sounds_ ? sounds_->find(entry.message) : nullptr;
        // Frames from position_ on are render's to fill, and a synthesizer that has already
        // sounded there cannot go back, so these entries stay queued.
        if (frame >= static_cast<double>(position_) || (!sound && !synthCanStartEarly)) {
            *kept++ = entry;
            continue;
        }
        if (sound) {
            if (entry.message.kind() == engine::message_kind::kNoteOn) {
                mixer_.place(*sound, static_cast<std::int64_t>(frame), *entry.due);
                changes(static_cast<std::int64_t>(frame));
            }
            continue;
        }
        landings_.push_back({frame, entry});
        synthMessages = true;
    }
    queue_.erase(kept, queue_.end());
    if (synthMessages) {
        std::stable_sort(landings_.begin(), landings_.end(),
                         [](const Landing& a, const Landing& b) { return a.frame < b.frame; });
        // The scratch is only a buffer for renderSynth to work in; remix reads the kept sound it
        // writes. Afterwards synthQuietFrom_ is position_, so later synthesizer messages wait for
        // render until earliest has reached that frame.
        synthScratch_.assign(static_cast<std::size_t>(2 * (position_ - earliest)), 0.0f);
        renderSynth(target, earliest, synthScratch_);
        landings_.clear();
        changes(earliest);
    }
    clicksRinging_ = mixer_.soundingFrom(position_);
    return changed;
}

// Needs fromFrame no older than oldestKeptFrame and an end no later than position_; outside that
// range the slots hold other frames.
void ClickTimeline::remix(std::int64_t fromFrame, std::span<float> stereo) const {
    const auto kept = static_cast<std::int64_t>(synthSound_.size() / 2);
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto at = static_cast<std::size_t>(2 * ((fromFrame + f) % kept));
        stereo[static_cast<std::size_t>(2 * f)] = synthSound_[at];
        stereo[static_cast<std::size_t>(2 * f + 1)] = synthSound_[at + 1];
    }
    mixer_.mix(stereo, fromFrame);
}

std::int64_t ClickTimeline::oldestKeptFrame() const {
    const auto kept = static_cast<std::int64_t>(synthSound_.size() / 2);
    // With 48000 frames kept, 60000 rendered gives 12001, and 30000 rendered gives 0.
    return std::max<std::int64_t>(0, position_ - kept + 1);
}

} // namespace ravolin::sound
