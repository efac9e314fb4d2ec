#include "engine/beat_engine.h"

#include "engine/flight_path.h"

namespace ravolin::engine {

void BeatEngine::loadDefaults() {
    state_.soundOn = true;
    state_.isStopped = true;
    state_.gravity = kGravity;
}

void BeatEngine::startRun() {
    view_.clearLabels();
    state_.beatPeriodMs = 60 / state_.tempo * 1000;
    prepareFlight(state_, view_);
    state_.runStartTick = clock_.nowMs();
    state_.stopPending = false;
    timer_.arm(kBeatTimerIntervalMs);
    state_.beatCount = 0;
    state_.beatDue = true;
}

void BeatEngine::onBeatTimerTick() {
    // The schedule stays anchored to the start of the run, so late ticks never shift it:
    // beats missed during a stall are played one per tick until it is caught up.
    const std::int32_t elapsed = ticksBetween(clock_.nowMs(), state_.runStartTick);
    if (elapsed >= static_cast<double>(state_.beatCount) * state_.beatPeriodMs) {
        state_.beatDue = true;
        ++state_.beatCount;
    } else {
        state_.beatDue = false;
    }
    drawMark();
}

void BeatEngine::drawMark() {
    if (state_.beatDue) {
        playBeat();
    }
    const double t = ticksBetween(clock_.nowMs(), state_.beatTick);
    const BallPosition ball = flightPosition(state_, t);
    view_.placeBall(ball.x, ball.y);
}

void BeatEngine::playBeat() {
    state_.beatTick = clock_.nowMs();
    state_.shownBeat = state_.nextBeat;
    // A one-beat bar has no accent.
    state_.clickNote =
        (state_.nextBeat == 0 && state_.beatsPerBar != 1) ? kAccentClickNote : kPlainClickNote;
    ++state_.nextBeat;
    if (state_.nextBeat >= state_.beatsPerBar) {
        state_.nextBeat = 0;
    }
    if (state_.soundOn) {
        state_.clickVelocity = kClickVelocity;
        midi_.send(ShortMessage::noteOn(kClickChannel, state_.clickNote, state_.clickVelocity));
    }
    view_.placeBall(markOfShownBeat(state_), 0);
    if (state_.soundOn) {
        midi_.send(ShortMessage::noteOff(kClickChannel, state_.clickNote));
    }
    state_.flightSpeed =
        (state_.shownBeat == state_.beatsPerBar - 1) ? state_.returnSpeed : state_.stepSpeed;
    state_.beatDue = false;
    if (state_.stopPending) {
        timer_.disarm();
        state_.stopPending = false;
    }
}

} // namespace ravolin::engine
