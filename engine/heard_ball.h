#pragma once

#include "engine/flight_path.h"
#include "engine/flight_view.h"
#include "engine/metronome_state.h"
#include "engine/tick_clock.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace ravolin::engine {

// A beat as the ball shows it: the flight that leaves the beat's mark at the beat's due time,
// whichever tick played it. It keeps its run's shape, so that a new run's constants do not
// bend the last run's flights still to be shown.
struct Flight {
    TickTime launch;   // the beat's due time
    double fromX = 0;  // marks
    double speed = 0;  // marks per ms
    bool last = false; // a stop landed on this beat: the ball rests on its mark
    double periodMs = 0;
    double launchSpeed = 0; // height units per ms
    double gravity = 0;     // height units per ms²
};

// The flight of the beat at bar position `position`, due at `launch`, by the run's constants.
Flight flightFrom(const MetronomeState& state, std::int16_t position, TickTime launch, bool last);

// The ball on the timeline of the sound: at a moment of what is heard, it flies the flight of
// the last beat due by then. A beat not played yet flies the flight the run's state gives it
// (its bar position from nextBeat on, a pending stop), so the picture may run ahead of the
// ticks; a played beat's own flight replaces that. Before a run's first beat, the last run's
// flights are shown out; before any run the ball has no place of its own.
class HeardBall {
public:
    // A new run: its beats fall due every periodMs from `start`, its ball drawn in `frame`.
    void startRun(TickTime start, double periodMs, const UserFrame& frame);
    void played(const Flight& flight);
    // A pending stop lands on this beat of the run (counted from its first).
    void stopOn(std::int64_t beat) { stopOn_ = beat; }
    std::optional<std::int64_t> stopBeat() const { return stopOn_; }
    // A frame painted at `paintedAt` shows `moment`. When the run's first frame shows a moment
    // ahead of the clock, past the run's first beat (a screen seen later than the sound is
    // heard), that beat could not be shown in time: its flight leaves as that frame is shown
    // and flies faster along its arc, to land on the next beat on time.
    void shown(TickTime moment, TickTime paintedAt);

    // `state`: the run's constants and what decides the beats not played yet (beatCount,
    // nextBeat, beatsPerBar).
    std::optional<BallPosition> at(const MetronomeState& state, TickTime moment) const;
    // The frame the ball is drawn in at `moment`: its run's; none before any run.
    std::optional<UserFrame> frameAt(TickTime moment) const;
    // The first landing on a beat mark after `moment`; none once the ball has come to rest.
    std::optional<TickTime> nextLanding(TickTime moment) const;
    // Nothing more moves from `moment` on: no run, or its last beat has been heard.
    bool settled(TickTime moment) const;
    // The ball stands still at `moment`: settled, resting, or no run's beat heard yet.
    bool still(const MetronomeState& state, TickTime moment) const;

private:
    struct Run {
        TickTime start;
        UserFrame frame;
    };
    std::optional<Flight> heardBy(const MetronomeState& state, TickTime moment) const;
    TickTime dueTime(std::int64_t beat) const;
    // The last beat of the run: played, or where a pending stop lands.
    std::optional<TickTime> lastLaunch() const;

    bool started_ = false;
    TickTime start_;
    double periodMs_ = 0;
    // The latest flights played, oldest first, of this run and the ones before it.
    std::deque<Flight> flights_;
    std::optional<TickTime> lastLaunch_; // this run's, once played
    std::optional<std::int64_t> stopOn_;
    bool firstFrameShown_ = false;
    std::optional<TickTime> firstFlightFrom_;
    std::deque<Run> runs_;
};

} // namespace ravolin::engine
