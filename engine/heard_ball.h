#pragma once

#include "engine/flight_path.h"
#include "engine/metronome_state.h"
#include "engine/tick_clock.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace ravolin::engine {

// A played beat as the ball shows it: the flight that leaves the beat's mark at the beat's
// due time, whichever tick played it.
struct Flight {
    TickTime launch;   // the beat's due time
    double fromX = 0;  // marks
    double speed = 0;  // marks per ms
    bool last = false; // a stop landed on this beat: the ball rests on its mark
};

// The ball on the timeline of the sound: at a moment of what is heard, it flies the flight
// of the last beat heard by then. Before a run's first beat is heard it has no place of its
// own (the ball stays where it stands), and a flight whose next beat has not been played yet
// waits on the mark it landed on.
class HeardBall {
public:
    // A new run: its beats fall due every periodMs from `start`; none is heard yet.
    void startRun(TickTime start, double periodMs);
    void played(const Flight& flight);

    // The flight constants are the run's, from `state`.
    std::optional<BallPosition> at(const MetronomeState& state, TickTime moment) const;
    // The first landing on a beat mark after `moment`; none once the ball has come to rest.
    std::optional<TickTime> nextLanding(TickTime moment) const;
    // Nothing more moves from `moment` on: no run, or its last beat has been heard.
    bool settled(TickTime moment) const;
    // The ball stands still at `moment`: settled, or the run's first beat not heard yet.
    bool still(TickTime moment) const;

private:
    const Flight* heardBy(TickTime moment) const;

    bool started_ = false;
    TickTime start_;
    double periodMs_ = 0;
    // The latest flights, oldest first: the beat heard now and the few played ahead of it.
    std::deque<Flight> flights_;
    std::optional<TickTime> lastLaunch_;
};

} // namespace ravolin::engine
