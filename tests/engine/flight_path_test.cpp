/*
 * Pins the ball's flight to hand-worked numbers. prepareFlight derives the speeds, peak height,
 * view frames and labels from gravity, beat period and bar length; flightPosition then places the
 * ball at a time in ms after its beat. Before asking for a position the tests set flightSpeed, and
 * shownBeat where the ball leaves a mark other than 0, since preparation does not choose the
 * current flight.
 */
#include "engine/flight_path.h"

#include "tests/fakes/recording_flight_view.h"

#include <gtest/gtest.h>

namespace ravolin::engine {
namespace {

using ravolin::test::RecordingFlightView;

MetronomeState preparedState(double periodMs, std::int16_t beats, RecordingFlightView& view) {
    MetronomeState state;
    state.gravity = 9.8;
    state.beatPeriodMs = periodMs;
    state.beatsPerBar = beats;
    prepareFlight(state, view);
    return state;
}

TEST(FlightPathTest, WorkedExampleEightyBeatsPerMinuteFourFour) {
    RecordingFlightView view;
    MetronomeState state = preparedState(750, 4, view);
    // A launch speed of 9.8 × 750 / 2 = 3675 brings the ball down after exactly one period, and
    // the peak is 3675² / (2 × 9.8) = 689062.5. The way back crosses three marks in one beat: -3 /
    // 750 = -0.004.
    EXPECT_DOUBLE_EQ(state.launchSpeed, 3675);
    EXPECT_DOUBLE_EQ(state.stepSpeed, 1.0 / 750);
    EXPECT_DOUBLE_EQ(state.returnSpeed, -0.004);
    EXPECT_DOUBLE_EQ(state.peakHeight, 689062.5);

    ASSERT_TRUE(view.flightFrame && view.labelFrame);
    // The margins scale with the flight: 1.05 and -0.12 times the peak vertically, -0.05 and 1.1
    // times the three-mark span sideways. The label frame is equally wide but sits 0.015 further
    // left.
    EXPECT_DOUBLE_EQ(view.flightFrame->left, -0.15);
    EXPECT_DOUBLE_EQ(view.flightFrame->top, 723515.625);
    EXPECT_DOUBLE_EQ(view.flightFrame->right, 3.3);
    EXPECT_DOUBLE_EQ(view.flightFrame->bottom, -82687.5);
    EXPECT_DOUBLE_EQ(view.labelFrame->left, -0.165);
    EXPECT_DOUBLE_EQ(view.labelFrame->top, 100);
    EXPECT_DOUBLE_EQ(view.labelFrame->right, 3.285);
    EXPECT_DOUBLE_EQ(view.labelFrame->bottom, 0);
    EXPECT_EQ(view.labels, (std::vector<RecordingFlightView::Label>{
                               {0, 80, "1"}, {1, 80, "2"}, {2, 80, "3"}, {3, 80, "4"}}));

    state.shownBeat = 1;
    state.flightSpeed = state.stepSpeed;
    EXPECT_DOUBLE_EQ(flightPosition(state, 375).x, 1.5);
    EXPECT_DOUBLE_EQ(flightPosition(state, 375).y, 689062.5);
    EXPECT_DOUBLE_EQ(flightPosition(state, 0).x, 1);
    EXPECT_EQ(flightPosition(state, 0).y, 0);
    EXPECT_DOUBLE_EQ(flightPosition(state, 750).x, 2);
    EXPECT_NEAR(flightPosition(state, 750).y, 0, 1e-6);
    // A late beat: nothing is clamped.
    EXPECT_GT(flightPosition(state, 800).x, 2);
    // 50 ms late, y is 3675 × 800 - 4.9 × 800² = -196000.
    EXPECT_LT(flightPosition(state, 800).y, 0);

    state.shownBeat = 3;
    state.flightSpeed = state.returnSpeed;
    EXPECT_DOUBLE_EQ(flightPosition(state, 375).x, 1.5);
    EXPECT_NEAR(flightPosition(state, 750).x, 0, 1e-12);
}

TEST(FlightPathTest, OneBeatBarBouncesInPlace) {
    RecordingFlightView view;
    MetronomeState state = preparedState(500, 1, view);
    // A single mark leaves no distance to cover, so the step speed is 0 and not 1 / 500.
    EXPECT_EQ(state.stepSpeed, 0);
    EXPECT_EQ(state.returnSpeed, 0);
    EXPECT_EQ(view.flightFrame->left, -20);
    EXPECT_EQ(view.flightFrame->right, 20);
    EXPECT_EQ(*view.labelFrame, (UserFrame{-20, 100, 20, 0}));
    EXPECT_EQ(view.labels, (std::vector<RecordingFlightView::Label>{{0, 80, "1"}}));
    state.flightSpeed = state.returnSpeed;
    for (double t : {0.0, 125.0, 250.0, 499.0}) {
        EXPECT_EQ(flightPosition(state, t).x, 0);
    }
    EXPECT_DOUBLE_EQ(flightPosition(state, 250).y, state.peakHeight);
}

TEST(FlightPathTest, TempoOneKeepsItsPrecision) {
    RecordingFlightView view;
    MetronomeState state = preparedState(60000, 6, view);
    EXPECT_DOUBLE_EQ(state.peakHeight, 4.41e9);
    state.shownBeat = 2;
    state.flightSpeed = state.stepSpeed;
    EXPECT_DOUBLE_EQ(flightPosition(state, 30000).x, 2.5);
    // The two terms that cancel here are each about 1.76e10, where single precision would be off
    // by far more than this tolerance.
    EXPECT_NEAR(flightPosition(state, 60000).y, 0, 1e-3);
}

} // namespace
} // namespace ravolin::engine
