// The analysis that turns grabs of the flight panel into the ball's arcs, launches and
// landings, on synthetic screens drawn as the program draws them: each screen frame shows the
// ball at its arc's position for that moment, placed by its top-left corner rounded to a pixel,
// and a grab every millisecond sees whichever frame is up.

#include "tests/e2e/ball_track.h"
#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ravolin::e2e {
namespace {

struct Scene {
    double periodMs = 750;
    int beatsPerBar = 4;
    int firstMark = 3; // a run's first beat is the bar's last
    std::vector<double> launches;
    double frameMs = 16;
    double firstFrameMs = 3;
    bool framesOnLandings = false; // an extra frame at each arc's landing
    double paintMs = 0.4;          // from a frame's moment to its picture on screen
    double grabJitterMs = 0;
    double missGrabsEveryMs = 0; // then 6 ms without a grab
    double tornForMs = 0;        // each picture arrives in strips over this long
    double restUntilMs = 0;      // the ball rests on firstMark until this moment, hidden before
};

// The ball's centre as the program draws it: the top-left corner rounded.
struct Drawn {
    bool found;
    double x, y;
};

class Screen {
public:
    explicit Screen(const Scene& s) : s_(s), g_(PanelGeometry::ofPanel(612, 407, s.beatsPerBar)) {}

    int markAfter(int mark) const { return mark == s_.beatsPerBar - 1 ? 0 : mark + 1; }
    int fromMarkOf(std::size_t flight) const {
        int m = s_.firstMark;
        for (std::size_t i = 0; i < flight; ++i) {
            m = markAfter(m);
        }
        return m;
    }

    Drawn at(double ms) const {
        std::size_t flight = 0;
        bool flying = false;
        for (std::size_t j = 0; j < s_.launches.size(); ++j) {
            if (s_.launches[j] <= ms) {
                flight = j;
                flying = true;
            }
        }
        if (!flying) {
            return ms >= s_.restUntilMs - 1e6 && s_.restUntilMs > 0 ? place(s_.firstMark, 0)
                                                                    : Drawn{false, 0, 0};
        }
        const double tau = std::min(ms - s_.launches[flight], s_.periodMs);
        const int from = fromMarkOf(flight);
        const int to = markAfter(from);
        const double marks = from + (to - from) * tau / s_.periodMs;
        const double height = 4 * tau * (s_.periodMs - tau) / (s_.periodMs * s_.periodMs);
        return place(marks, height);
    }

    Drawn place(double marks, double peaks) const {
        const double h = s_.beatsPerBar - 1;
        const double left = 1 + 610 * (marks + 0.05 * h) / (1.15 * h);
        const double top = 1 + 405 * (1.05 - peaks) / 1.17;
        return {true, std::round(left) + 16, std::round(top) + 16};
    }

    std::vector<double> frames(double untilMs) const {
        std::vector<double> f;
        for (double t = s_.firstFrameMs; t < untilMs; t += s_.frameMs) {
            f.push_back(t);
        }
        if (s_.framesOnLandings) {
            for (const double l : s_.launches) {
                f.push_back(l + s_.periodMs);
            }
        }
        std::sort(f.begin(), f.end());
        return f;
    }

    std::vector<BallSample> grabs(double untilMs) const {
        const auto f = frames(untilMs);
        std::vector<BallSample> samples;
        unsigned noise = 12345;
        for (double t = 0; t < untilMs; t += 1) {
            if (s_.missGrabsEveryMs > 0 && std::fmod(t, s_.missGrabsEveryMs) < 6) {
                continue;
            }
            noise = noise * 1103515245u + 12345u;
            const double at = t + s_.grabJitterMs * ((noise >> 16) % 1000 / 500.0 - 1);
            // The picture up at `at`: the last frame painted by then, torn while its strips
            // arrive (its centre then is somewhere between the two).
            Drawn shown{false, 0, 0};
            Drawn before{false, 0, 0};
            double upMs = -1e9;
            for (const double frame : f) {
                if (frame + s_.paintMs <= at) {
                    before = shown;
                    shown = this->at(frame);
                    upMs = frame + s_.paintMs;
                }
            }
            const bool torn = shown.found && at < upMs + s_.tornForMs &&
                              (shown.x != before.x || shown.y != before.y);
            if (torn) {
                samples.push_back({at, true, (shown.x + before.x) / 2, shown.y - 7, false});
            } else {
                samples.push_back({at, shown.found, shown.x, shown.y});
            }
        }
        return samples;
    }

    // The moment the first picture on `mark` after `afterMs` that a grab saw whole went up
    // (or, torn, the grab after it was painted through).
    double firstOnMark(int mark, double afterMs, double untilMs) const {
        const auto f = frames(untilMs);
        const auto seen = grabs(untilMs);
        for (std::size_t i = 0; i < f.size(); ++i) {
            const Drawn d = at(f[i]);
            const double up = f[i] + s_.paintMs + s_.tornForMs;
            const double down = i + 1 < f.size() ? f[i + 1] + s_.paintMs : untilMs;
            const bool grabbed = std::any_of(seen.begin(), seen.end(), [&](const BallSample& g) {
                return g.atMs >= up && g.atMs < down;
            });
            if (f[i] > afterMs && grabbed && std::abs(d.x - g_.centreX(mark)) <= 2 &&
                std::abs(d.y - g_.groundY()) <= 2) {
                return up;
            }
        }
        return -1;
    }

    const PanelGeometry& geometry() const { return g_; }

private:
    Scene s_;
    PanelGeometry g_;
};

std::vector<double> onTheGrid(int count, double periodMs, double offsetMs = 0) {
    std::vector<double> l;
    for (int k = 0; k < count; ++k) {
        l.push_back(offsetMs + k * periodMs);
    }
    return l;
}

// As the build before launched them: on the first 20 ms tick at or after each due time.
std::vector<double> onTicks(int count, double periodMs, double startMs) {
    std::vector<double> l;
    for (int k = 0; k < count; ++k) {
        l.push_back(startMs + std::ceil(k * periodMs / 20 - 1e-9) * 20 + 0.3);
    }
    return l;
}

struct Case {
    std::string name;
    Scene scene;
    int cutShort;
    double gridPeakToPeakMs; // within 1 ms
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

Scene scene(double periodMs, int beatsPerBar, std::vector<double> launches,
            const std::function<void(Scene&)>& more = {}) {
    Scene s;
    s.periodMs = periodMs;
    s.beatsPerBar = beatsPerBar;
    s.firstMark = beatsPerBar - 1;
    s.launches = std::move(launches);
    if (more) {
        more(s);
    }
    return s;
}

const Case kCases[] = {
    {"FramesOnEveryLanding80Bpm",
     scene(750, 4, onTheGrid(9, 750, 200), [](Scene& s) { s.framesOnLandings = true; }), 0, 0},
    // Every other beat falls between ticks: launched 10 ms late, its arc is cut short by the
    // next launch, which is on time.
    {"LaunchedOnTicks80Bpm", scene(750, 4, onTicks(9, 750, 200)), 4, 10},
    // Frames that fall as they come: an arc that lands as the next leaves shows no picture on
    // its mark, unless a frame happens to fall just then.
    {"LaunchedOnTheGrid210Bpm", scene(60000.0 / 210, 4, onTheGrid(12, 60000.0 / 210, 100)), 0, 0},
    {"TwoBeatsPerBar30Bpm", scene(2000, 2, onTheGrid(3, 2000, 100)), 0, 0},
    {"GrabsJitteredAndMissed",
     scene(750, 4, onTheGrid(6, 750, 200),
           [](Scene& s) {
               s.framesOnLandings = true;
               s.grabJitterMs = 0.3;
               s.missGrabsEveryMs = 97;
               s.frameMs = 1000.0 / 60;
           }),
     0, 0},
    // Each picture caught torn for its first 2 ms, as strips of rows of it arrive.
    {"PicturesCaughtTorn",
     scene(60000.0 / 210, 4, onTheGrid(12, 60000.0 / 210, 100),
           [](Scene& s) {
               s.framesOnLandings = true;
               s.tornForMs = 2;
           }),
     0, 0},
};

class BallTrackTest : public ::testing::TestWithParam<Case> {};

TEST_P(BallTrackTest, FindsTheArcsTheirLaunchesAndLandings) {
    const Case& c = GetParam();
    const Scene& s = c.scene;
    const Screen screen(s);
    const double endMs = s.launches.back() + 2 * s.periodMs;
    const BallTrack track(screen.grabs(endMs), screen.geometry(), s.periodMs);
    const auto flights = track.flights(0, endMs);
    ASSERT_EQ(flights.size(), s.launches.size());
    for (std::size_t j = 0; j < flights.size(); ++j) {
        SCOPED_TRACE("flight " + std::to_string(j));
        EXPECT_EQ(flights[j].fromMark, screen.fromMarkOf(j));
        // The frame's picture goes up paintMs after the moment it shows, whole once its
        // strips are in.
        const double seen = s.launches[j] + s.paintMs + s.tornForMs;
        EXPECT_NEAR(flights[j].launchMs, seen, 0.4);
        EXPECT_NEAR(flights[j].launchByXMs, seen, 3);
        EXPECT_NEAR(flights[j].peakPx, screen.geometry().peakPx(), 3);
    }
    EXPECT_EQ(static_cast<int>(track.cutShort(flights).size()), c.cutShort);
    const GridFit grid = track.grid(flights);
    EXPECT_NEAR(grid.peakToPeakMs, c.gridPeakToPeakMs, 1);
    EXPECT_NEAR(grid.periodMs, s.periodMs, 0.2);

    // Each beat on its mark as the screen first showed it there, if it did before the next arc
    // was under way.
    const auto beats = track.beats(flights, 0);
    ASSERT_EQ(beats.size(), flights.size() + 1);
    for (std::size_t j = 1; j < beats.size(); ++j) {
        SCOPED_TRACE("beat " + std::to_string(j));
        const double landing = s.launches[j - 1] + s.periodMs;
        const double next = j < s.launches.size() ? s.launches[j] + s.periodMs / 2 : endMs;
        const double truth = screen.firstOnMark(beats[j].mark, landing - s.periodMs / 2, next);
        if (truth < 0 || (j < s.launches.size() && truth > flights[j].firstMs)) {
            EXPECT_FALSE(beats[j].onMarkMs) << "seen on its mark at " << *beats[j].onMarkMs;
            continue;
        }
        ASSERT_TRUE(beats[j].onMarkMs) << "not found on its mark, shown there at " << truth;
        EXPECT_NEAR(*beats[j].onMarkMs, truth, beats[j].onMarkUncertaintyMs + 0.01);
    }
    if (s.framesOnLandings && s.missGrabsEveryMs == 0 && s.tornForMs == 0) {
        // A frame at every landing: the ball is seen on its mark as its arc comes down.
        for (std::size_t j = 1; j < beats.size(); ++j) {
            ASSERT_TRUE(beats[j].onMarkMs);
            EXPECT_NEAR(*beats[j].onMarkMs,
                        s.launches[j - 1] + s.periodMs + s.paintMs + s.tornForMs, 1.1);
        }
    }
    const double perSecond = track.positionsPerSecond(s.launches.front() + 20, s.launches.back());
    EXPECT_NEAR(perSecond, 1000 / s.frameMs, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Screens, BallTrackTest, ::testing::ValuesIn(kCases), test::CaseName{});

// START with the ball at rest: the first picture that shows it elsewhere.
TEST(BallTrackMotion, FirstMotionIsTheFirstPictureThatMovesTheBall) {
    Scene s = scene(750, 4, {1020.0});
    s.restUntilMs = 1020;
    s.firstFrameMs = 5; // frames at 5, 21, ... 1029, 1045
    const Screen screen(s);
    const BallTrack track(screen.grabs(2000), screen.geometry(), s.periodMs);
    const auto moved = track.firstMotionAfter(1000);
    ASSERT_TRUE(moved);
    // The frame at 1029 shows the arc 9 ms in; its picture is up 0.4 ms later, seen by the
    // grab at 1030, so it went up between 1029 and 1030.
    EXPECT_NEAR(moved->ms, 1029.5, 0.51);
    EXPECT_FALSE(track.firstMotionAfter(3000));
}

// A picture that stays up past its frame: one launch 50 ms late holds the ball on its mark that
// long and up to a frame more; on the grid, no picture outlasts a frame by more than a grab.
TEST(BallTrackMotion, LongestStillFindsAHoldOnAMark) {
    for (const double lateMs : {0.0, 50.0}) {
        SCOPED_TRACE(lateMs);
        auto launches = onTheGrid(6, 750, 200);
        launches[3] += lateMs;
        Scene s = scene(750, 4, launches);
        s.frameMs = 1000.0 / 60;
        const Screen screen(s);
        const BallTrack track(screen.grabs(5000), screen.geometry(), s.periodMs);
        const auto still = track.longestStill(250, 4500);
        ASSERT_TRUE(still);
        if (lateMs == 0) {
            EXPECT_LE(still->ms, s.frameMs + 1.01);
        } else {
            EXPECT_GE(still->ms, lateMs - 1);
            EXPECT_LE(still->ms, lateMs + s.frameMs + 1.01);
            EXPECT_NEAR(still->fromMs, 200 + 3 * 750, s.frameMs + 1);
        }
        const auto inAir = track.longestStill(250, 4500, true);
        ASSERT_TRUE(inAir);
        EXPECT_LE(inAir->ms, s.frameMs + 1.01) << "the hold is on the ground";
    }
}

} // namespace
} // namespace ravolin::e2e
