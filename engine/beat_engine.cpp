#include "engine/beat_engine.h"

#include "engine/flight_path.h"

#include <algorithm>
#include <cmath>

namespace ravolin::engine {
namespace {

// A one-beat bar has no accent.
int clickNoteFor(const MetronomeState& state, std::int16_t barPosition) {
    return (barPosition == 0 && state.beatsPerBar != 1) ? kAccentClickNote : kPlainClickNote;
}

// What prepareFlight sets up, less the flight panel's frame: the ball still shown is the last
// run's, in its frame, until a frame shows the new run's first beat.
class FrameHeldBack final : public FlightView {
public:
    explicit FrameHeldBack(FlightView& view) : view_(view) {}
    void setFlightFrame(const UserFrame& frame) override { frame_ = frame; }
    void setLabelFrame(const UserFrame& frame) override { view_.setLabelFrame(frame); }
    void clearLabels() override { view_.clearLabels(); }
    void drawLabel(double x, double y, const std::string& text) override {
        view_.drawLabel(x, y, text);
    }
    void placeBall(double x, double y) override { view_.placeBall(x, y); }
    UserFrame frame() const { return frame_; }

private:
    FlightView& view_;
    UserFrame frame_;
};

} // namespace

void BeatEngine::loadDefaults() {
    state_.soundOn = true;
    state_.isStopped = true;
    state_.gravity = kGravity;
}

void BeatEngine::startRun() {
    // Whatever the last run handed over for a beat it did not play is not this run's.
    silenceQueuedClicks();
    view_.clearLabels();
    state_.beatPeriodMs = 60 / state_.tempo * 1000;
    FrameHeldBack frames(view_);
    prepareFlight(state_, ballAsHeard_ ? static_cast<FlightView&>(frames) : view_);
    state_.runStartTick = clock_.nowMs();
    state_.stopPending = false;
    timer_.arm(kBeatTimerIntervalMs);
    state_.beatCount = 0;
    state_.beatDue = true;
    heard_.startRun(dueTime(0), state_.beatPeriodMs, frames.frame());
    running_ = true;
    queueNextClick(); // the first beat is due now
    // After the first beat, which went out as it is due: the rest come ahead.
    clicks_.setRunGoing(true);
}

TickTime BeatEngine::dueTime(std::int64_t beat) const {
    return {state_.runStartTick, static_cast<double>(beat) * state_.beatPeriodMs};
}

void BeatEngine::skipToTheCurrentBeat(std::int32_t elapsedMs) {
    // Beats due but not played yet. Up to a bar (or four beats) is caught up one per tick;
    // after a longer stall, such as a suspend, the run goes on from the beat due now, on the
    // bar position and the grid it would have had if the missed beats had played.
    const double behindMs = elapsedMs - static_cast<double>(state_.beatCount) * state_.beatPeriodMs;
    if (behindMs < 0) {
        return;
    }
    const auto missed = static_cast<std::int64_t>(std::floor(behindMs / state_.beatPeriodMs)) + 1;
    const std::int64_t bar = std::max<std::int64_t>(state_.beatsPerBar, 1);
    if (missed <= std::max(bar, kMinCatchUpBeats)) {
        return;
    }
    const std::int64_t skipped = missed - 1;
    // The picture runs behind the clock: until the beat due now is heard it shows the last
    // skipped beat's flight, on the same grid.
    const auto lastSkipped = static_cast<std::int16_t>((state_.nextBeat + skipped - 1) % bar);
    heard_.played(flightFrom(state_, lastSkipped, dueTime(state_.beatCount + skipped - 1), false));
    state_.beatCount += skipped;
    state_.nextBeat = static_cast<std::int16_t>((state_.nextBeat + skipped) % bar);
}

void BeatEngine::onBeatTimerTick() {
    // The schedule stays anchored to the start of the run, so late ticks never shift it:
    // beats missed during a stall are played one per tick until it is caught up.
    const std::int32_t elapsed = ticksBetween(clock_.nowMs(), state_.runStartTick);
    skipToTheCurrentBeat(elapsed);
    if (elapsed >= static_cast<double>(state_.beatCount) * state_.beatPeriodMs) {
        state_.beatDue = true;
        ++state_.beatCount;
    } else {
        state_.beatDue = false;
    }
    drawMark();
    queueNextClick();
}

void BeatEngine::drawMark() {
    if (state_.beatDue) {
        playBeat();
    }
    if (!ballAsHeard_) {
        const double t = ticksBetween(clock_.nowMs(), state_.beatTick);
        const BallPosition ball = flightPosition(state_, t);
        view_.placeBall(ball.x, ball.y);
    }
}

std::optional<double> BeatEngine::drawFrame(double delayMs) {
    const TickTime now = clock_.now();
    const TickTime before{now.tick, now.offsetMs - pictureDelay_.delayMs()};
    const TickTime moment = pictureDelay_.shownAt(now, delayMs, heard_.still(state_, before));
    // The frame meant for a landing shows the ball on its mark though it comes a little early
    // (it is asked for early, to be seen on time) or late (a busy machine held it up): the eye
    // must see the ball meet its mark as the click sounds.
    TickTime shown = moment;
    if (const auto landing = lastShown_ ? heard_.nextLanding(*lastShown_) : std::nullopt) {
        const double early = msBetween(*landing, moment);
        if (early <= kLandingLeadMs && early >= -kLandingLateMs) {
            shown = *landing;
        }
    }
    lastShown_ = shown;
    heard_.shown(shown, now);
    if (const auto ball = heard_.at(state_, shown)) {
        // A new run's frame comes with its first beat's picture, not before.
        if (const auto frame = heard_.frameAt(shown); frame && frame != shownFrame_) {
            view_.setFlightFrame(*frame);
            shownFrame_ = frame;
        }
        view_.placeBall(ball->x, ball->y);
    }
    const auto landing = heard_.nextLanding(shown);
    if (!landing) {
        return std::nullopt;
    }
    return msBetween(*landing, moment) - kLandingLeadMs;
}

void BeatEngine::queueNextClick() {
    // An output that keeps time gets the next beat's click ahead; the beat itself still
    // plays on its tick.
    const double lookAheadMs = clicks_.lookAheadMs();
    const std::int64_t beat = state_.beatCount;
    if (lookAheadMs <= 0 || !running_ || !state_.soundOn || queuedBeat_ == beat) {
        return;
    }
    const TickTime due = dueTime(beat);
    if (msBetween(due, clock_.now()) > lookAheadMs) {
        return;
    }
    queuedBeat_ = beat;
    queuedNote_ = clickNoteFor(state_, state_.nextBeat);
    sendClick(queuedNote_, due);
}

void BeatEngine::sendClick(int note, TickTime due) {
    state_.clickVelocity = kClickVelocity;
    clicks_.schedule(ShortMessage::noteOn(kClickChannel, note, state_.clickVelocity), due);
    clicks_.schedule(ShortMessage::noteOff(kClickChannel, note), due);
}

void BeatEngine::silenceQueuedClicks() {
    // Only the next beat's click is ever handed over before its beat plays: the clicks of
    // beats already played sound whatever happens next.
    if (queuedBeat_ >= 0) {
        clicks_.cancelFrom(dueTime(queuedBeat_));
    }
    queuedBeat_ = -1;
}

void BeatEngine::stopAsked() {
    if (!running_) {
        return;
    }
    clicks_.setRunGoing(false);
    // The stop lands on the next beat whose launch no frame has shown yet: a picture drawn
    // ahead of the ticks is never taken back.
    std::int64_t beat = state_.beatCount;
    while (ballAsHeard_ && lastShown_ && msBetween(*lastShown_, dueTime(beat)) > 0) {
        ++beat;
    }
    heard_.stopOn(beat);
}

void BeatEngine::playBeat() {
    state_.beatTick = clock_.nowMs();
    state_.shownBeat = state_.nextBeat;
    state_.clickNote = clickNoteFor(state_, state_.nextBeat);
    ++state_.nextBeat;
    if (state_.nextBeat >= state_.beatsPerBar) {
        state_.nextBeat = 0;
    }
    const std::int64_t beat = state_.beatCount - 1;
    const bool queued = queuedBeat_ == beat;
    if (queued && (!state_.soundOn || queuedNote_ != state_.clickNote)) {
        // The bar or the sound changed after the click was handed over.
        silenceQueuedClicks();
    }
    if (state_.soundOn && !(queued && queuedNote_ == state_.clickNote)) {
        sendClick(state_.clickNote, dueTime(beat));
    }
    queuedBeat_ = -1;
    if (!ballAsHeard_) {
        view_.placeBall(markOfShownBeat(state_), 0);
    }
    state_.flightSpeed = flightSpeedFrom(state_, state_.shownBeat);
    state_.beatDue = false;
    const auto stopBeat = heard_.stopBeat();
    const bool last = state_.stopPending && (!stopBeat || beat >= *stopBeat);
    heard_.played(flightFrom(state_, state_.shownBeat, dueTime(beat), last));
    if (last) {
        timer_.disarm();
        state_.stopPending = false;
        running_ = false;
    }
}

} // namespace ravolin::engine
