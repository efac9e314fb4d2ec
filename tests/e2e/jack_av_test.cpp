// The ball against the clicks a MIDI device is sent: with --midi-out to a JACK port and
// --av-offset=0, the ball stands on each beat's mark as that beat's click event goes out at
// the port, on its frame. 12 beats at 80 BPM through a private jackd's dummy backend.

#include "tests/e2e/jack_av_session.h"
#include "tests/support/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unistd.h>

namespace ravolin::e2e {
namespace {

// The event's frame is exact; the picture is timed to half a millisecond by grabs 1 ms apart,
// and the time bases agree within a few microseconds.
constexpr double kMedianToleranceMs = 1;
constexpr int kBeats = 12;

TEST(JackAvTest, BallOnItsMarkAsTheClickEventGoesOut) {
    JackAvSession session("ravolin-e2e-av-" + std::to_string(::getpid()), 80);
    ASSERT_EQ(session.failure(), "");
    const auto run = session.play(kBeats);
    summary("JACK MIDI, ball on its mark vs the click event at the port, 80 BPM: %zu beats, "
            "median %+.2f ms (%+.2f .. %+.2f); %d never on mark, %d without a click",
            run.offsetsMs.size(), run.offsetsMs.empty() ? NAN : test::median(run.offsetsMs),
            run.offsetsMs.empty() ? NAN : test::quantile(run.offsetsMs, 0),
            run.offsetsMs.empty() ? NAN : test::quantile(run.offsetsMs, 1), run.notOnMark,
            run.noClick);
    // The median speaks for the run only if most of its beats were both shown and sent.
    ASSERT_GT(run.offsetsMs.size(), static_cast<std::size_t>(kBeats - 1) / 2) << run.perBeat;
    EXPECT_LE(std::abs(test::median(run.offsetsMs)), kMedianToleranceMs) << run.perBeat;
}

} // namespace
} // namespace ravolin::e2e
