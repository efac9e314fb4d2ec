#pragma once

#include "engine/beat_timer.h"
#include "engine/click_scheduler.h"
#include "engine/flight_view.h"
#include "engine/heard_ball.h"
#include "engine/metronome_state.h"
#include "engine/picture_delay.h"
#include "engine/tick_clock.h"

#include <optional>

namespace ravolin::engine {

inline constexpr int kClickChannel = 10;    // General MIDI percussion
inline constexpr int kPlainClickNote = 37;  // side stick
inline constexpr int kAccentClickNote = 81; // open triangle, on the downbeat
inline constexpr int kClickVelocity = 127;
inline constexpr double kGravity = 9.8;
// A stall that missed more beats than this (or than a bar, if longer) goes on from the beat
// due now instead of catching up one beat per tick.
inline constexpr std::int64_t kMinCatchUpBeats = 4;
// A frame this close to a landing it was meant for shows the landing itself: frames for a
// landing are asked for kLandingLeadMs early, as much as waking and painting one takes.
inline constexpr double kLandingLeadMs = 0.5;
inline constexpr double kLandingLateMs = 4;

// Runs the beat clock: starts a run, decides on every timer tick whether a beat is due,
// plays it and keeps the ball on its flight.
class BeatEngine {
public:
    BeatEngine(MetronomeState& state, const TickClock& clock, ClickScheduler& clicks,
               FlightView& view, BeatTimer& timer)
        : state_(state), clock_(clock), clicks_(clicks), view_(view), timer_(timer) {}

    void loadDefaults();
    // Starts a new run from tempo, beatsPerBar and nextBeat, replacing any run in progress.
    void startRun();
    void onBeatTimerTick();
    void drawMark();

    // On: the ball follows the sound, placed by drawFrame at every frame of the screen for
    // the moment heard then, and the ticks no longer place it. Off: each tick places it for
    // its own moment, a click's delay before the click is heard.
    void showBallAsHeard(bool on) { ballAsHeard_ = on; }
    // A frame of the screen: places the ball where it is at the moment of the sound that is
    // heard `delayMs` after its due time (the output's delay, less the screen's). Returns the
    // ms until the frame for the ball's next landing on a mark should come, none once it has
    // come to rest.
    std::optional<double> drawFrame(double delayMs);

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
    ClickScheduler& clicks_;
    FlightView& view_;
    BeatTimer& timer_;

    // The beat whose click the output already has (-1: none), and its note.
    std::int64_t queuedBeat_ = -1;
    int queuedNote_ = 0;
    bool running_ = false; // armed, and no stop has landed yet
    bool ballAsHeard_ = false;
    HeardBall heard_;
    PictureDelay pictureDelay_;
    std::optional<TickTime> lastShown_;   // the moment the last frame showed
    std::optional<UserFrame> shownFrame_; // the flight panel's, as the frames set it
};

} // namespace ravolin::engine
