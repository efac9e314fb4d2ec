#include "sound/click_timeline.h"

#include <algorithm>
#include <cmath>

namespace ravolin::sound {

ClickTimeline::ClickTimeline(double delayMs, const AudioClockFollower::Settings& clock)
    : delayMs_(delayMs), rateHz_(clock.nominalRateHz), follower_(clock),
      holdFrames_(kHoldForReportMs * clock.nominalRateHz / 1000),
      holdUntil_(static_cast<std::int64_t>(holdFrames_)) {}

void ClickTimeline::setAttack(int channel, int key, double attackMs) {
    attacks_.push_back({channel, key, attackMs * rateHz_ / 1000});
}

double ClickTimeline::attackFrames(engine::ShortMessage message) const {
    const int kind = message.kind();
    if (kind != engine::message_kind::kNoteOn && kind != engine::message_kind::kNoteOff) {
        return 0;
    }
    for (const auto& a : attacks_) {
        if (a.channel == message.channel() && a.key == message.data1()) {
            return a.frames;
        }
    }
    return 0;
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

void ClickTimeline::sendAt(engine::ShortMessage message, engine::TickTime due) {
    push({message, due});
}

void ClickTimeline::cancelQueued() {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [](const Entry& e) { return e.due.has_value(); });
}

bool ClickTimeline::hasQueued() const {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

void ClickTimeline::dropStale(engine::TickTime now) {
    std::lock_guard lock(mutex_);
    std::erase_if(
        queue_, [&](const Entry& e) { return e.due && engine::msBetween(now, *e.due) > delayMs_; });
}

void ClickTimeline::startStream(engine::TickTime now, double bufferMs) {
    position_ = 0;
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

void ClickTimeline::render(RenderTarget& target, std::span<float> stereo) {
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    const double start = static_cast<double>(position_);
    const double end = start + static_cast<double>(frames);
    // Until a new or interrupted stream has said when it plays, clicks wait, for a while:
    // placed by the estimate they could land a buffer's length early.
    const bool placeClicks = reported_ || position_ >= holdUntil_;
    block_.clear();
    {
        std::lock_guard lock(mutex_);
        // Taken in the order sent; each entry's frame is worked out now, from the clock as
        // followed so far. Frames in the past mean at once.
        auto kept = queue_.begin();
        for (auto& entry : queue_) {
            double frame = start;
            if (entry.due && !placeClicks) {
                *kept++ = entry;
                continue;
            }
            if (entry.due) {
                const engine::TickTime heard{entry.due->tick, entry.due->offsetMs + delayMs_};
                frame = std::max(
                    start, std::round(follower_.frameAt(heard) - attackFrames(entry.message)));
            }
            if (frame < end) {
                block_.emplace_back(frame, entry);
            } else {
                *kept++ = entry;
            }
        }
        queue_.erase(kept, queue_.end());
    }
    // Timed messages are sent in due order, so a stable sort keeps the order of messages
    // for one frame as they were sent.
    std::stable_sort(block_.begin(), block_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::int64_t done = 0;
    for (const auto& [frame, entry] : block_) {
        const auto at = static_cast<std::int64_t>(frame) - position_;
        if (at > done) {
            target.render(stereo.subspan(static_cast<std::size_t>(2 * done),
                                         static_cast<std::size_t>(2 * (at - done))));
            done = at;
        }
        target.apply(entry.message);
    }
    if (frames > done) {
        target.render(stereo.subspan(static_cast<std::size_t>(2 * done)));
    }
    position_ += frames;
}

} // namespace ravolin::sound
