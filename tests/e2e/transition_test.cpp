// What the ball shows as a run ends and the next begins, in the built program under Xvfb with
// PulseAudio at --av-offset=0, 120 BPM: the flight panel grabbed every millisecond, the sink's
// monitor recorded, both on the steady clock.
//
// START 5, 15 and 30 ms after the beat a STOP lands on fell due (played on the tick then, heard
// D later): the ball still comes down onto that mark as its click is heard, stays on the arcs
// (the last run's, then the new run's), and stands in the air no longer than a frame. START
// after a change of Beat or of Tempo while the ball rests: it stays in its pixels until the new
// run's first beat is heard, and never leaves the panel.

#include "tests/e2e/av_session.h"
#include "tests/e2e/heard.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ravolin::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kPeriodMs = 500; // 120 BPM
constexpr double kOutputDelayMs = 50;
// The ball on its mark as its click is heard (onsets to the sample, grabs a ms apart).
constexpr double kLandingToleranceMs = 3;
// A picture's pixels against the arc: the ball is placed by its corner rounded to a pixel, so
// x and y are each half a pixel off, and the grab finds its centre to a pixel.
constexpr double kArcTolerancePx = 2;

struct Restart {
    double afterDueMs;
    Clock::time_point start; // the run whose stop lands on its third beat
    Clock::time_point press; // START again
    Clock::time_point end;
};

struct Change {
    const char* name;
    const char* beat;
    const char* tempo;
    Clock::time_point press;
    Clock::time_point end;
};

// The ball's pixel on one of the two flights that meet at mark `landing`: the one coming down
// onto it and the one leaving it.
bool onTheArcs(const BallSample& g, const PanelGeometry& geometry, int landing) {
    const int bar = geometry.beatsPerBar;
    const int before = landing == 0 ? bar - 1 : landing - 1;
    const int after = landing == bar - 1 ? 0 : landing + 1;
    for (const auto& [from, to] : {std::pair{before, landing}, std::pair{landing, after}}) {
        const double x0 = geometry.centreX(from);
        const double x1 = geometry.centreX(to);
        for (const double dx : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
            const double u = (g.x + dx - x0) / (x1 - x0);
            if (u < 0 || u > 1) {
                continue;
            }
            const double y = geometry.groundY() - geometry.peakPx() * 4 * u * (1 - u);
            if (std::abs(g.y - y) <= kArcTolerancePx) {
                return true;
            }
        }
    }
    return false;
}

std::optional<int> markUnder(const BallSample& g, const PanelGeometry& geometry) {
    if (std::abs(g.y - geometry.groundY()) > BallTrack::kOnMarkTolerancePx) {
        return std::nullopt;
    }
    for (int m = 0; m < geometry.beatsPerBar; ++m) {
        if (std::abs(g.x - geometry.centreX(m)) <= BallTrack::kOnMarkTolerancePx) {
            return m;
        }
    }
    return std::nullopt;
}

TEST(TransitionTest, EachRunEndsAndStartsAsTheUserSeesIt) {
    AvSession session(AudioServer::Kind::PulseAudio);
    ASSERT_EQ(session.failure(), "");
    ASSERT_TRUE(session.monitor().calibrate()) << "the reference player did not play";
    session.enterBeatAndTempo("4", "120");
    sleepMs(100);
    const auto firstDue = [&](std::size_t fromFrame, Clock::time_point until) {
        std::optional<Clock::time_point> heard;
        while (!heard && Clock::now() < until) {
            sleepMs(10);
            heard = session.monitor().firstClickSince(fromFrame);
        }
        return heard ? std::optional(*heard - ms(kOutputDelayMs)) : std::nullopt;
    };

    std::vector<Restart> restarts;
    for (const double afterDueMs : {5.0, 15.0, 30.0}) {
        Restart r{afterDueMs, {}, {}, {}};
        const std::size_t fromFrame = session.monitor().frames();
        r.start = session.clickStartAt(Clock::now() + 250ms);
        if (restarts.empty()) {
            sleepMs(300);
            session.watchHoldUps(); // the refill thread is up once the program has played
        }
        const auto due = firstDue(fromFrame, r.start + 500ms);
        ASSERT_TRUE(due) << "the run's first click was not heard";
        session.clickStartAt(*due + ms(1.5 * kPeriodMs)); // STOP: lands on the third beat
        if (restarts.empty()) {
            session.grabber().keepPicturesUntil(*due + ms(2 * kPeriodMs + 200));
        }
        r.press = session.clickStartAt(*due + ms(2 * kPeriodMs + afterDueMs));
        session.clickStartAt(r.press + ms(0.5 * kPeriodMs)); // lands on the new run's second
        r.end = r.press + ms(kPeriodMs + 400);
        std::this_thread::sleep_until(r.end + 200ms);
        restarts.push_back(r);
    }
    std::vector<Change> changes{{"Beat 4 -> 6", "6", "120", {}, {}},
                                {"Tempo 120 -> 60", "6", "60", {}, {}}};
    for (auto& c : changes) {
        session.enterBeatAndTempo(c.beat, c.tempo);
        sleepMs(300);
        if (&c == &changes.front()) {
            session.grabber().keepPicturesUntil(Clock::now() + 500ms);
        }
        c.press = session.clickStartAt(Clock::now() + 250ms);
        const double periodMs = 60000.0 / std::stoi(c.tempo);
        session.clickStartAt(c.press + ms(0.5 * periodMs));
        c.end = c.press + ms(periodMs + 400);
        std::this_thread::sleep_until(c.end + 200ms);
    }
    session.grabber().stop();
    const auto& samples = session.monitor().finish();
    std::vector<double> onsets;
    for (const auto& c : preciseClicks(samples, SinkMonitor::kRateHz)) {
        onsets.push_back(msOf(session.monitor().playedAtMs(c.atMs)));
    }
    const auto grabs = session.ballSamples();
    const auto geometry = PanelGeometry::ofPanel(session.panel().width, session.panel().height, 4);
    const auto firstOnsetAfter = [&](double atMs) -> std::optional<double> {
        const auto it =
            std::find_if(onsets.begin(), onsets.end(), [&](double onset) { return onset > atMs; });
        return it == onsets.end() ? std::nullopt : std::optional(*it);
    };

    for (const auto& r : restarts) {
        char name[64];
        std::snprintf(name, sizeof name, "START %.0f ms after a stop's landing", r.afterDueMs);
        SCOPED_TRACE(name);
        const auto first = firstOnsetAfter(msOf(r.start));
        ASSERT_TRUE(first) << "the run was not heard";
        const double landingHeard = *first + 2 * kPeriodMs;
        const auto landingOnset = firstOnsetAfter(landingHeard - 5);
        ASSERT_TRUE(landingOnset && std::abs(*landingOnset - landingHeard) < 5)
            << "the stop's landing was not heard";
        const double pressMs = msOf(r.press);
        // From the landing flight's apex to the new run's first apex.
        const double fromMs = *landingOnset - kPeriodMs / 2;
        const double toMs = pressMs + kOutputDelayMs + kPeriodMs / 2;
        std::vector<BallSample> window;
        for (const auto& g : grabs) {
            if (g.atMs >= fromMs - 20 && g.atMs < toMs + 20) {
                window.push_back(g);
            }
        }
        // The landing: the first picture on a mark after the apex.
        std::optional<double> onMark;
        std::optional<int> landing;
        for (std::size_t i = 1; i < window.size(); ++i) {
            const auto& g = window[i];
            if (g.atMs >= fromMs && g.found && g.whole) {
                if (const auto m = markUnder(g, geometry)) {
                    onMark = (window[i - 1].atMs + g.atMs) / 2;
                    landing = m;
                    break;
                }
            }
        }
        ASSERT_TRUE(onMark) << "the ball never came down onto a mark";
        int offArc = 0;
        double firstOffMs = 0;
        for (const auto& g : window) {
            if (g.atMs >= fromMs && g.atMs < toMs && g.found && g.whole &&
                !onTheArcs(g, geometry, *landing)) {
                firstOffMs = offArc++ == 0 ? g.atMs : firstOffMs;
            }
        }
        if (&r == &restarts.front()) {
            // The landing as its click is heard, START pressed just before.
            if (const auto* picture = session.grabber().pictureAt(*onMark + 1)) {
                writePng(*picture, artifactDir() / "Transition.landing-after-start.png");
            }
        }
        const BallTrack track(window, geometry, kPeriodMs);
        const auto still = track.longestStill(fromMs, toMs, true);
        const double d = *landingOnset - *onMark;
        summary("PulseAudio, %s: the landing's click heard %+.1f ms after the ball first stood "
                "on mark %d, START pressed %.1f ms before that; %d pictures off the arcs; the "
                "longest a "
                "picture stood in the air %.1f ms",
                name, d, *landing, *onMark - pressMs, offArc, still ? still->ms : 0);
        const double excess = std::abs(d) - kLandingToleranceMs;
        const double held = std::max(
            session.pictureHeldUpMs(atMs(*onMark) - 30ms, atMs(*onMark) + 5ms),
            session.soundHeldUpMs(atMs(*landingOnset) - 200ms, atMs(*landingOnset) + 20ms));
        char why[128];
        std::snprintf(why, sizeof why, "the landing %+.1f ms off its click beside %.1f ms held up",
                      d, held);
        if (excess > 0 && test::Verdict().printedOnlyIf(held >= excess, why).judged()) {
            ADD_FAILURE() << "the stop's landing shown " << d << " ms before its click";
        }
        EXPECT_EQ(offArc, 0) << "pictures off the arcs, the first " << firstOffMs - *landingOnset
                             << " ms from the landing's click";
        if (still && still->ms > kStillLimitMs) {
            const double stillHeld =
                session.pictureHeldUpMs(atMs(still->fromMs), atMs(still->fromMs + still->ms));
            std::snprintf(why, sizeof why, "a picture stood %.1f ms beside %.1f ms held up",
                          still->ms, stillHeld);
            if (test::Verdict()
                    .printedOnlyIf(stillHeld >= still->ms - kStillLimitMs, why)
                    .judged()) {
                ADD_FAILURE() << "the ball stood in the air " << still->ms << " ms, from "
                              << still->fromMs - pressMs << " ms after START";
            }
        }
    }

    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const double pressMs = msOf(c.press);
        const auto heard = firstOnsetAfter(pressMs);
        ASSERT_TRUE(heard) << "the new run was not heard";
        const auto restBefore = std::find_if(grabs.rbegin(), grabs.rend(), [&](const auto& g) {
            return g.atMs < pressMs - 5 && g.found;
        });
        ASSERT_NE(restBefore, grabs.rend()) << "no ball before START";
        if (&c == &changes.front()) {
            // The resting ball as the new run's first beat is about to be heard, and just after.
            for (const auto& [at, file] :
                 {std::pair{*heard - 3, "resting"}, std::pair{*heard + 40, "first-beat"}}) {
                if (const auto* picture = session.grabber().pictureAt(at)) {
                    writePng(*picture, artifactDir() / (std::string("Transition.beat-change.") +
                                                        file + ".png"));
                }
            }
        }
        int moved = 0;
        int outside = 0;
        double firstMovedMs = 0;
        for (const auto& g : grabs) {
            if (g.atMs < pressMs - 5 || g.atMs > *heard + 500) {
                continue;
            }
            if (!g.found) {
                ++outside;
            } else if (g.atMs < *heard - 2 &&
                       (std::abs(g.x - restBefore->x) > 1 || std::abs(g.y - restBefore->y) > 1)) {
                firstMovedMs = moved++ == 0 ? g.atMs : firstMovedMs;
            }
        }
        summary("PulseAudio, START after %s: the first beat heard %.1f ms after START; %d grabs "
                "before it showed the resting ball elsewhere (the first %.1f ms after START); %d "
                "grabs up to 500 ms after it showed no ball in the panel",
                c.name, *heard - pressMs, moved, moved ? firstMovedMs - pressMs : 0, outside);
        EXPECT_EQ(moved, 0) << "the resting ball moved before the new run's first beat was heard";
        EXPECT_EQ(outside, 0) << "no ball in the panel";
    }
}

} // namespace
} // namespace ravolin::e2e
