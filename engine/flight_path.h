#pragma once

#include "engine/flight_view.h"
#include "engine/metronome_state.h"

#include <cstdint>

namespace ravolin::engine {

struct BallPosition {
    double x = 0; // marks
    double y = 0; // height units above the ground line
};

// Height of the ball t ms after it left the ground: zero at 0 and at one beat period.
double flightHeight(const MetronomeState& state, double t);
// The same for a flight of its own constants (height units per ms, per ms²).
double flightHeight(double launchSpeed, double gravity, double t);

// Derives the flight constants from beatPeriodMs and beatsPerBar, sets both panel frames and
// draws the beat labels. Run once per start.
void prepareFlight(MetronomeState& state, FlightView& view);

// Where the ball is t ms after the last beat was played.
BallPosition flightPosition(const MetronomeState& state, double t);

// The ball's resting point on the mark of the beat played last.
double markOfShownBeat(const MetronomeState& state);
// The mark of bar position `position`, in the run's frame.
double markOf(const MetronomeState& state, std::int16_t position);
// The horizontal speed of the flight that leaves bar position `position`: the jump back to
// the first mark after the last beat of the bar.
double flightSpeedFrom(const MetronomeState& state, std::int16_t position);

} // namespace ravolin::engine
