#include "engine/flight_path.h"

#include <string>

namespace ravolin::engine {

double flightHeight(const MetronomeState& state, double t) {
    return flightHeight(state.launchSpeed, state.gravity, t);
}

double flightHeight(double launchSpeed, double gravity, double t) {
    return t * launchSpeed - t * t * (gravity * 0.5);
}

void prepareFlight(MetronomeState& state, FlightView& view) {
    state.launchSpeed = state.gravity * state.beatPeriodMs / 2;
    state.stepSpeed = 1 / state.beatPeriodMs;
    state.returnSpeed = state.stepSpeed * (-1) * (state.beatsPerBar - 1);
    state.peakHeight = flightHeight(state, state.beatPeriodMs / 2);

    // The frames leave room above the apex and, below the ground line, for the ball image
    // that hangs down from its top-left corner.
    const double top = 1.05 * state.peakHeight;
    const double bottom = -0.12 * state.peakHeight;
    if (state.beatsPerBar == 1) {
        // One mark: the ball bounces in place in the middle of the panel.
        state.stepSpeed = 0;
        state.returnSpeed = 0;
        view.setFlightFrame({-20, top, 20, bottom});
        view.setLabelFrame({-20, 100, 20, 0});
    } else {
        // The strip is shifted by 0.005 marks so that a label drawn at x = i starts just
        // right of mark i.
        const double h = state.beatsPerBar - 1;
        view.setFlightFrame({-0.05 * h, top, 1.1 * h, bottom});
        view.setLabelFrame({-0.055 * h, 100, 1.095 * h, 0});
    }

    for (int i = 0; i < state.beatsPerBar; ++i) {
        view.drawLabel(i, 80, std::to_string(i + 1));
    }
}

double markOfShownBeat(const MetronomeState& state) {
    return markOf(state, state.shownBeat);
}

double markOf(const MetronomeState& state, std::int16_t position) {
    return position * state.beatPeriodMs * state.stepSpeed;
}

double flightSpeedFrom(const MetronomeState& state, std::int16_t position) {
    return (position == state.beatsPerBar - 1) ? state.returnSpeed : state.stepSpeed;
}

BallPosition flightPosition(const MetronomeState& state, double t) {
    return {markOfShownBeat(state) + t * state.flightSpeed, flightHeight(state, t)};
}

} // namespace ravolin::engine
