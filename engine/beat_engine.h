#pragma once

#include "engine/beat_timer.h"
#include "engine/flight_view.h"
#include "engine/metronome_state.h"
#include "engine/midi_out.h"
#include "engine/tick_clock.h"

namespace ravolin::engine {

inline constexpr int kClickChannel = 10;    // General MIDI percussion
inline constexpr int kPlainClickNote = 37;  // side stick
inline constexpr int kAccentClickNote = 81; // open triangle, on the downbeat
inline constexpr int kClickVelocity = 127;
inline constexpr double kGravity = 9.8;
// A stall that missed more beats than this (or than a bar, if longer) goes on from the beat
// due now instead of catching up one beat per tick.
inline constexpr std::int64_t kMinCatchUpBeats = 4;

// Runs the beat clock: starts a run, decides on every timer tick whether a beat is due,
// plays it and keeps the ball on its flight.
class BeatEngine {
public:
    BeatEngine(MetronomeState& state, const TickClock& clock, MidiOut& midi, FlightView& view,
               BeatTimer& timer)
        : state_(state), clock_(clock), midi_(midi), view_(view), timer_(timer) {}

    void loadDefaults();
    // Starts a new run from tempo, beatsPerBar and nextBeat, replacing any run in progress.
    void startRun();
    void onBeatTimerTick();
    void drawMark();
    // Moves the ball to where its flight has it now, deciding no beat: for a screen that
    // refreshes faster than the tick. A ball that has landed waits on its mark for the tick
    // that plays the beat.
    void drawFrame();
    // From START until the beat a STOP lands on.
    bool running() const { return running_; }
    // Sound OFF: a click handed over ahead of its beat must not sound.
    void silenceQueuedClicks();
    // STOP: the run ends on its next beat, and the next START may come before that.
    void stopAsked();

private:
    void playBeat();
    void skipToTheCurrentBeat(std::int32_t elapsedMs);
    void queueNextClick();
    void sendClick(int note, TickTime due);
    TickTime dueTime(std::int64_t beat) const;

    MetronomeState& state_;
    const TickClock& clock_;
    MidiOut& midi_;
    FlightView& view_;
    BeatTimer& timer_;

    // The beat whose click the output already has (-1: none), and its note.
    std::int64_t queuedBeat_ = -1;
    int queuedNote_ = 0;
    bool running_ = false; // armed, and no stop has landed yet
};

} // namespace ravolin::engine
