#include "engine/transport.h"

#include "engine/text_value.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace ravolin::engine {
namespace {

constexpr double kStartMinTempo = 1;
constexpr double kEnterMinTempo = 30;
constexpr double kMaxTempo = 210;
constexpr std::int16_t kMinBeats = 1;
constexpr std::int16_t kMaxBeats = 6;

std::string decimal(double whole) {
    return std::to_string(static_cast<int>(whole));
}

} // namespace

std::int16_t Transport::barLengthFromText() const {
    // A text such as "0.7" rounds to 1 while typing but floors to 0; a bar always has at
    // least one beat.
    return std::max(kMinBeats, floorToInt16(numericValue(controls_.beatText())));
}

void Transport::loadValues() {
    state_.beatsPerBar = barLengthFromText();
    // The first run's lead-in: START decrements this to the last beat of the bar.
    state_.nextBeat = state_.beatsPerBar;
    state_.tempo = std::floor(numericValue(controls_.tempoText()));
    controls_.fillBeatList(kBeatList);
    controls_.fillTempoList(kTempoList);
}

void Transport::stop() {
    state_.stopPending = true;
    engine_.stopAsked();
    controls_.focusStartButton();
    controls_.setStartCaption(kStartCaption);
    state_.isStopped = true;
}

void Transport::showRunning() {
    controls_.setStartCaption(kStopCaption);
    controls_.focusStartButton();
    state_.isStopped = false;
}

void Transport::clampTempoText(double minTempo) {
    state_.tempo = numericValue(controls_.tempoText());
    if (state_.tempo < minTempo) {
        state_.tempo = minTempo;
        controls_.setTempoText(decimal(minTempo));
    }
    if (state_.tempo > kMaxTempo) {
        state_.tempo = kMaxTempo;
        controls_.setTempoText(decimal(kMaxTempo));
    }
}

void Transport::startStop() {
    if (!state_.isStopped) {
        stop();
        return;
    }
    clampTempoText(kStartMinTempo);
    // Read again: a text of 80.7 runs at 80 and stays as typed.
    state_.tempo = std::floor(numericValue(controls_.tempoText()));
    state_.beatsPerBar = barLengthFromText();
    showRunning();
    // Resume on the beat where the ball rests: each played beat moved nextBeat past itself.
    --state_.nextBeat;
    if (state_.nextBeat < 0) {
        state_.nextBeat = static_cast<std::int16_t>(state_.beatsPerBar - 1);
    }
    engine_.startRun();
}

void Transport::keyStart(StartKey key) {
    if (!state_.isStopped) {
        stop(); // any key, a modifier alone too
        return;
    }
    if (key.kind == StartKey::Kind::Modifier) {
        return; // Shift on its way to Shift+1, where the layout needs it for digits
    }
    const std::int16_t lastBeat = static_cast<std::int16_t>(state_.beatsPerBar - 1);
    switch (key.kind) {
    case StartKey::Kind::Beat:
        state_.nextBeat = key.beat;
        break;
    case StartKey::Kind::Resume: // nextBeat stays: the beat after the one the ball rests on
        break;
    case StartKey::Kind::Modifier:
    case StartKey::Kind::Other:
        state_.nextBeat = lastBeat;
        break;
    }
    state_.nextBeat = std::min(state_.nextBeat, lastBeat);
    showRunning();
    engine_.startRun();
}

void Transport::tempoEnter() {
    clampTempoText(kEnterMinTempo);
    controls_.focusStartButton();
}

void Transport::rewriteBeatText(std::int16_t beats) {
    state_.beatsPerBar = beats;
    controls_.setBeatText(std::to_string(beats));
    // A rewrite changes the text as typing does, so Beat edit runs once more on the new
    // text; that inner run only sets the next beat, which matters after Enter.
    beatEdit();
}

void Transport::clampBeatText() {
    state_.beatsPerBar = roundHalfEvenToInt16(numericValue(controls_.beatText()));
    if (state_.beatsPerBar < kMinBeats) {
        rewriteBeatText(kMinBeats);
    } else if (state_.beatsPerBar > kMaxBeats) {
        rewriteBeatText(kMaxBeats);
    }
}

void Transport::beatEdit() {
    clampBeatText();
    state_.nextBeat = static_cast<std::int16_t>(state_.beatsPerBar - 1);
}

void Transport::beatEnter() {
    clampBeatText();
    controls_.focusTempoBox();
}

void Transport::soundSwitch(SoundSwitch position) {
    state_.soundOn = position == SoundSwitch::On;
    if (!state_.soundOn) {
        engine_.silenceQueuedClicks();
    }
    controls_.focusStartButton();
}

} // namespace ravolin::engine
