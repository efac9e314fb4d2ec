// What a user sees against what they hear: the ball on its beat mark as the beat's click is
// heard. The built program under Xvfb (which delays nothing: --av-offset=0) with PulseAudio and
// with PipeWire (played through PipeWire's own API); the flight panel grabbed every millisecond
// and the sink's monitor recorded, both on the steady clock. Runs at 80 BPM idle and with the
// program's cores busy, at 210 and at 30 BPM, in one session per server.
//
// Per beat, the click's onset less the moment the ball first stands on the beat's mark; the
// arcs' launches (fitted to their known shape) against a straight grid; relaunches before an
// arc came down; pictures per second; START to the first motion and to the first click heard.
// A beat off its tolerance is excused, printed and not judged, only where the machine
// demonstrably held up long enough to account for it: the server or the program's refill
// thread before a late click, the program's UI thread or the display server before a late
// picture, or the real-time grabber getting no CPU then; grabs too far apart to time the
// picture, a recording that lost frames.

#include "engine/beat_engine.h"
#include "tests/e2e/av_session.h"
#include "tests/e2e/busy_load.h"
#include "tests/e2e/heard.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/statistics.h"
#include "tests/support/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravolin::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Targets for a program whose picture is drawn for the moment being heard. Onsets are read
// to the sample, the time bases agree within 0.5 ms, a picture is timed to ±0.5 ms by grabs
// 1 ms apart, and the click is mixed at its own frame.
constexpr double kMedianToleranceMs = 1;
constexpr double kBeatToleranceMs = 3;
constexpr double kGridToleranceMs = 1;
constexpr double kStartLimitMs = 80;
// The frame that shows a run's first beat may wake as late as the program still takes a frame
// for its moment (a virtual core waking from idle, which no hold-up watch sees), and the grabs
// time it to half a millisecond either way.
constexpr double kStartAgreementMs = engine::kLandingLateMs + 1;
constexpr double kLostMs = 1.5;
constexpr std::chrono::seconds kLoadLimit{90};

// The longest time between two grabs from `fromMs` to `toMs`.
double longestGapMs(const std::vector<BallSample>& grabs, double fromMs, double toMs) {
    double longest = 0;
    for (std::size_t i = 1; i < grabs.size(); ++i) {
        if (grabs[i].atMs > fromMs && grabs[i - 1].atMs < toMs) {
            longest = std::max(longest, grabs[i].atMs - grabs[i - 1].atMs);
        }
    }
    return longest;
}

struct AvRun {
    const char* name;
    int bpm;
    // Beats from the run's first to the downbeat its stop lands on.
    int beats;
    bool loaded;
    // START from a key that starts on that beat ("2": the bar's second); empty: the button,
    // which resumes where the ball rests, and once Beat is typed starts on the bar's third.
    const char* startKey;
    int firstMark; // the mark of the run's first beat, in 4/4
};

const AvRun kRuns[] = {
    {"80 BPM idle", 80, 23, false, "", 2},
    {"30 BPM idle", 30, 4, false, "2", 1},
    {"80 BPM loaded", 80, 23, true, "", 2},
    {"210 BPM loaded", 210, 19, true, "", 2},
};

struct Played {
    AvRun run;
    Clock::time_point start;
    Clock::time_point end;
    int loops = 0;
};

std::string serverName(const ::testing::TestParamInfo<AudioServer::Kind>& info) {
    return info.param == AudioServer::Kind::PulseAudio ? "PulseAudio" : "PipeWire";
}

class AvSyncTest : public ::testing::TestWithParam<AudioServer::Kind> {
protected:
    void play(const AvRun& run, Played& played) {
        const double periodMs = 60000.0 / run.bpm;
        session->enterBeatAndTempo("4", std::to_string(run.bpm));
        sleepMs(100);
        if (*run.startKey) {
            played.start = session->input().key(run.startKey);
        } else {
            played.start = session->clickStartAt(Clock::now() + 250ms);
        }
        if (!watching) {
            sleepMs(300); // the refill thread is up once the program has played
            session->watchHoldUps();
            watching = true;
            session->monitor().noteSinkLatency();
        }
        if (!screenshotKept) {
            // A beat in the middle of the run, for the screenshot.
            std::this_thread::sleep_until(played.start + ms(8.8 * periodMs));
            session->grabber().keepPicturesUntil(played.start + ms(10.3 * periodMs));
            screenshotKept = true;
        }
        // STOP in the flight to the last beat, a downbeat, where the stop lands.
        const auto stopAt = played.start + ms((run.beats - 1.5) * periodMs);
        if (*run.startKey) {
            std::this_thread::sleep_until(stopAt);
            session->input().key("space");
        } else {
            session->clickStartAt(stopAt);
        }
        played.end = played.start + ms((run.beats - 1) * periodMs + 400);
        std::this_thread::sleep_until(played.end);
    }

    App& program() { return session->program(); }

    // A beat's picture on its mark and its click, for the screenshots.
    struct Seen {
        double onMarkMs;
        double onsetMs;
    };
    // What a run showed: the beats seen, and the offsets judged (the run's first left out).
    struct Judged {
        std::vector<Seen> seen;
        std::vector<double> offsets;
        std::size_t beats = 0;
    };
    Judged judge(const Played& p, const std::vector<float>& samples,
                 const std::vector<BallSample>& grabs);

    std::unique_ptr<AvSession> session;
    bool watching = false;
    bool screenshotKept = false;
};

AvSyncTest::Judged AvSyncTest::judge(const Played& p, const std::vector<float>& samples,
                                     const std::vector<BallSample>& grabs) {
    const AvRun& run = p.run;
    SCOPED_TRACE(run.name);
    const double periodMs = 60000.0 / run.bpm;
    const double startMs = msOf(p.start);
    const double endMs = msOf(p.end);
    const char* server = session->server().name();
    std::string how = run.name;
    if (run.loaded) {
        how += " (" + std::to_string(p.loops) + " busy loops)";
    }

    // The clicks heard in the run, on the steady clock.
    std::vector<double> onsets;
    std::vector<double> onsetFrames;
    for (const auto& c : preciseClicks(samples, SinkMonitor::kRateHz)) {
        const double at = msOf(session->monitor().playedAtMs(c.atMs));
        if (at > startMs && at < endMs) {
            onsets.push_back(at);
            onsetFrames.push_back(c.atMs * SinkMonitor::kRateHz / 1000);
        }
    }
    std::vector<BallSample> inRun;
    for (const auto& g : grabs) {
        if (g.atMs > startMs - 300 && g.atMs < endMs) {
            inRun.push_back(g);
        }
    }
    const auto geometry =
        PanelGeometry::ofPanel(session->panel().width, session->panel().height, 4);
    const BallTrack track(inRun, geometry, periodMs);
    const auto flights = track.flights(startMs, endMs);
    const auto beats = track.beats(flights, startMs);

    // Each beat against the click heard nearest its picture on the mark; the arcs' own
    // landing (the fit's launch plus a period, or the relaunch that cut it short) against it too.
    std::vector<double> judged;
    std::vector<Seen> seen;
    std::vector<double> byFit;
    std::string perBeat;
    int excused = 0;
    int notOnMark = 0;
    int inFramesLost = 0; // beats whose clicks the recording lost
    std::optional<double> downbeat;
    std::vector<std::string> faults;
    // Each click's and each picture's own grid: a straight line through the run's.
    std::vector<std::pair<double, double>> points;
    const auto beatOf = [&](double ms) {
        return onsets.empty() ? 0 : std::round((ms - onsets.front()) / periodMs);
    };
    for (const double onset : onsets) {
        points.emplace_back(beatOf(onset), onset);
    }
    const auto clickGrid = test::fitLine(points);
    points.clear();
    for (std::size_t j = 0; j < beats.size(); ++j) {
        if (beats[j].onMarkMs) {
            points.emplace_back(static_cast<double>(j), *beats[j].onMarkMs);
        }
    }
    const auto pictureGrid = points.size() >= 2 ? test::fitLine(points) : test::Line{0, periodMs};
    const auto nearestOnset = [&](double ms) {
        std::size_t nearest = onsets.size();
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            if (nearest == onsets.size() ||
                std::abs(onsets[i] - ms) < std::abs(onsets[nearest] - ms)) {
                nearest = i;
            }
        }
        return nearest;
    };
    // Frames the recording lost as the run began can hide its first click or read it early.
    const double startLossMs =
        onsetFrames.empty() ? 0 : session->monitor().lossNotYetFollowedMs(onsetFrames.front());
    const bool startUnreadable = startLossMs >= kLostMs;
    for (std::size_t j = 0; j < beats.size(); ++j) {
        const auto& b = beats[j];
        char line[192];
        double arrived = 0;
        if (j > 0) {
            arrived = std::min(flights[j - 1].landsMs(),
                               j < flights.size() ? flights[j].launchMs : flights[j - 1].landsMs());
            if (const auto i = nearestOnset(arrived);
                i < onsets.size() && std::abs(onsets[i] - arrived) < periodMs / 3) {
                byFit.push_back(onsets[i] - arrived);
            }
        }
        if (!b.onMarkMs) {
            // The run's first beat may come before its picture is up; every later one lands.
            // An arc that came down with no picture of it on its mark before the next left is
            // the machine's only if the picture was held up for a frame as it did. Each arc is
            // fitted within the grid's tolerance, so two in a row may be that much closer on
            // either side before the next can be said to have left early.
            const bool cutShort =
                j < flights.size() &&
                flights[j].launchMs < flights[j - 1].landsMs() - 2 * kGridToleranceMs;
            // A thread's wait on a run queue is counted when it gets its CPU back: a hold-up
            // that made the landing frame late shows as that frame is painted, up to a frame
            // after the landing, and one sampling period after that.
            // A gap in the real-time grabber's grabs is the host holding the machine up, and
            // may hide the picture on the mark.
            const double held =
                j > 0 ? std::max(session->pictureHeldUpMs(atMs(arrived - 30),
                                                          atMs(arrived + kFrameMs + 5)),
                                 longestGapMs(inRun, arrived - 30, arrived + kFrameMs + 5))
                      : 0;
            // A landing frame later than the program still snaps to its mark shows the ball
            // past it: the machine's doing when the program or the display was held up longer.
            const bool machines = j > 0 && !cutShort && held > engine::kLandingLateMs;
            if (machines) {
                ++excused;
            } else if (j > 0) {
                ++notOnMark;
                faults.push_back("beat " + std::to_string(j) + " never stood on its mark" +
                                 (cutShort ? " (the next arc left before it came down)" : ""));
            }
            std::snprintf(line, sizeof line, " [%zu: never on mark %d%s, held up %.1f ms]", j,
                          b.mark,
                          machines   ? ", excused: picture held up"
                          : cutShort ? ", cut short"
                                     : "",
                          held);
            perBeat += line;
            continue;
        }
        const std::size_t nearest = nearestOnset(*b.onMarkMs);
        if (nearest == onsets.size() || std::abs(onsets[nearest] - *b.onMarkMs) > periodMs / 3) {
            // A click whose frames the recording lost is gone from it; the next one heard
            // reads early by the loss, which the time base has not followed yet.
            const auto next = std::find_if(onsets.begin(), onsets.end(), [&](double onset) {
                return onset > *b.onMarkMs - periodMs / 3;
            });
            const double loss =
                next == onsets.end()
                    ? 0
                    : session->monitor().lossNotYetFollowedMs(
                          onsetFrames[static_cast<std::size_t>(next - onsets.begin())]);
            if ((j == 0 && startUnreadable) || loss >= kLostMs) {
                ++inFramesLost;
                std::snprintf(line, sizeof line,
                              " [%zu: no click heard near it, in %.1f ms of frames lost]", j,
                              j == 0 ? startLossMs : loss);
                perBeat += line;
            } else {
                faults.push_back("beat " + std::to_string(j) + ": no click heard near it");
            }
            continue;
        }
        const double d = onsets[nearest] - *b.onMarkMs;
        seen.push_back({*b.onMarkMs, onsets[nearest]});
        if (b.mark == 0 && j > 0 && !downbeat) {
            downbeat = d;
        }
        // What the machine held up around this beat, against what is off. A hold-up excuses
        // only as much as the click (or the picture) was displaced from its own run's grid:
        // a click on its grid was not held up, whatever the host did meanwhile.
        const double excess = std::abs(d) - kBeatToleranceMs;
        std::string why;
        char found[128] = "";
        if (excess > 0) {
            const auto onset = atMs(onsets[nearest]);
            const auto picture = atMs(*b.onMarkMs);
            const double clickLate = onsets[nearest] - clickGrid.at(beatOf(onsets[nearest]));
            const double pictureLate = *b.onMarkMs - pictureGrid.at(static_cast<double>(j));
            const double sound = session->soundHeldUpMs(onset - 200ms, onset + 20ms);
            // The grabber runs at a real-time priority and grabs every ms: a gap in its grabs
            // before the picture is the host holding the whole machine up, which a watch of
            // one thread's waits does not see.
            const double shown =
                std::max(session->pictureHeldUpMs(picture - 30ms, picture + 5ms),
                         longestGapMs(inRun, *b.onMarkMs - pictureLate - kFrameMs, *b.onMarkMs));
            const double lost = session->monitor().lostMsSinceCalibration(onsetFrames[nearest]);
            const double unfollowed = session->monitor().lossNotYetFollowedMs(onsetFrames[nearest]);
            std::snprintf(found, sizeof found,
                          " (click %+.1f ms off its grid, sound held up %.0f ms; picture %+.1f ms, "
                          "held up %.0f ms)",
                          clickLate, sound, pictureLate, shown);
            // Frames the recording lost read the clicks after them that much early until its
            // time base follows; what is left beyond the loss is judged as any other offset.
            const bool readEarly = d < 0 && unfollowed >= kLostMs;
            const double left =
                readEarly ? std::max(0.0, std::abs(d) - unfollowed) - kBeatToleranceMs : excess;
            const char* beside = readEarly ? "recording lost beside it, " : "";
            char text[80] = "";
            if (readEarly && left <= 0) {
                std::snprintf(text, sizeof text, "recording lost %.1f ms", unfollowed);
            } else if (d > 0 && clickLate >= left && sound >= clickLate) {
                std::snprintf(text, sizeof text, "click %.1f ms late, sound held up %.0f ms",
                              clickLate, sound);
            } else if (d < 0 && pictureLate >= left && shown >= pictureLate) {
                std::snprintf(text, sizeof text, "%spicture %.1f ms late, held up %.0f ms", beside,
                              pictureLate, shown);
            } else if (b.onMarkUncertaintyMs >= left) {
                std::snprintf(text, sizeof text, "%sgrabs %.1f ms apart", beside,
                              2 * b.onMarkUncertaintyMs);
            } else if (std::abs(lost) >= excess) {
                std::snprintf(text, sizeof text, "recording lost %.1f ms", lost);
            }
            why = text;
        }
        std::snprintf(line, sizeof line, " %+.1f%s%s", d,
                      why.empty() ? "" : " (excused: ", why.empty() ? "" : (why + ")").c_str());
        perBeat += line;
        if (!why.empty()) {
            ++excused;
            continue;
        }
        judged.push_back(d);
        if (j > 0 && excess > 0) {
            char fault[224];
            std::snprintf(fault, sizeof fault,
                          "beat %zu heard %+.1f ms after the ball stood on it%s", j, d, found);
            faults.push_back(fault);
        }
    }
    // The run's first beat is judged by START's figures below.
    std::vector<double> afterFirst = judged;
    if (!beats.empty() && beats.front().onMarkMs && !afterFirst.empty()) {
        afterFirst.erase(afterFirst.begin());
    }
    const GridFit grid = track.grid(flights);
    // An arc whose pictures the machine held up for a frame or more is fitted from frames shown
    // late: its launch off the grid is printed, not judged.
    double judgedResidualMs = 0;
    int arcsHeldUp = 0;
    for (std::size_t j = 0; j < grid.residualsMs.size() && j < flights.size(); ++j) {
        const double off = std::abs(grid.residualsMs[j]);
        if (off > kGridToleranceMs &&
            session->pictureHeldUpMs(atMs(flights[j].launchMs),
                                     atMs(flights[j].launchMs + periodMs)) >= kFrameMs) {
            ++arcsHeldUp;
            continue;
        }
        judgedResidualMs = std::max(judgedResidualMs, off);
    }
    // Each launch is fitted within the grid's tolerance, so two in a row may be that much
    // closer on either side; a relaunch before the arc came down leaves a shorter flight. As
    // with the grid above, two arcs fitted from frames held up a frame or more are printed.
    int cut = 0;
    int cutHeldUp = 0;
    for (const std::size_t j : track.cutShort(flights, 2 * kGridToleranceMs)) {
        if (session->pictureHeldUpMs(atMs(flights[j - 1].launchMs),
                                     atMs(flights[j].launchMs + periodMs)) >= kFrameMs) {
            ++cutHeldUp;
        } else {
            ++cut;
        }
    }
    const double perSecond =
        flights.empty() ? 0
                        : track.positionsPerSecond(flights.front().launchMs + 50,
                                                   flights.back().launchMs + periodMs - 50);
    const auto motion = track.firstMotionAfter(startMs);
    const double motionMs = motion ? motion->ms - startMs : -1;
    const double clickMs = onsets.empty() ? -1 : onsets.front() - startMs;
    double worstFitMs = 0;
    for (const auto& f : flights) {
        worstFitMs = std::max(worstFitMs, std::abs(f.launchMs - f.launchByXMs));
    }
    const auto range = [](const std::vector<double>& v) {
        char text[96];
        if (v.empty()) {
            return std::string("none");
        }
        std::snprintf(text, sizeof text, "median %+.1f ms, min %+.1f, max %+.1f", test::median(v),
                      *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };

    std::printf("%s, %s: onset - on mark per beat, ms:%s\n", server, how.c_str(), perBeat.c_str());
    std::string fitted;
    for (const double v : byFit) {
        char one[16];
        std::snprintf(one, sizeof one, " %+.1f", v);
        fitted += one;
    }
    std::printf("%s, %s: onset - the arc's fitted landing per beat, ms:%s\n", server, how.c_str(),
                fitted.c_str());
    summary("%s, %s: click onset - ball first on its mark %s over %zu beats (first downbeat "
            "%s; %d excused, %d never on the mark); onset - the arc's fitted landing %s; %zu "
            "clicks for %d beats (%d in frames the recording lost), the first on mark %d",
            server, how.c_str(), range(afterFirst).c_str(), afterFirst.size(),
            downbeat ? (std::to_string(*downbeat).substr(0, 5) + " ms").c_str() : "not on it",
            excused, notOnMark, range(byFit).c_str(), onsets.size(), run.beats, inFramesLost,
            beats.empty() ? -1 : beats.front().mark);
    summary("%s, %s: %d arcs against a straight grid: max |residual| %.1f ms (%.1f of those "
            "judged, %d held up), peak to peak %.1f (period %.2f ms); %d relaunched before the "
            "arc came down (%d more held up); %.1f positions/s; launch by height and by sideways "
            "motion within %.1f ms; START -> first motion %.1f ms, -> first click heard %.1f ms",
            server, how.c_str(), grid.flights, grid.maxResidualMs, judgedResidualMs, arcsHeldUp,
            grid.peakToPeakMs, grid.periodMs, cut, cutHeldUp, perSecond, worstFitMs, motionMs,
            clickMs);

    if (startUnreadable) {
        summary("%s, %s: %zu clicks heard for %d beats, START -> first click %.1f ms, in a "
                "recording that lost %.1f ms as the run began: printed only",
                server, how.c_str(), onsets.size(), run.beats, clickMs, startLossMs);
    } else {
        EXPECT_EQ(static_cast<int>(onsets.size()) + inFramesLost, run.beats)
            << "clicks heard in the run, with " << inFramesLost
            << " more where the recording lost frames";
    }
    EXPECT_EQ(static_cast<int>(beats.size()), run.beats) << "beats the ball showed";
    if (!beats.empty()) {
        EXPECT_EQ(beats.front().mark, run.firstMark) << "the run's first beat";
    }
    for (const auto& f : faults) {
        ADD_FAILURE() << f;
    }
    EXPECT_LE(judgedResidualMs, kGridToleranceMs) << "the arcs do not land on the beat grid";
    EXPECT_EQ(cut, 0) << "arcs cut short by the next launch before they came down";
    EXPECT_GE(motionMs, 0) << "the ball never moved after START";
    EXPECT_LE(motionMs, kStartLimitMs) << "START -> first motion";
    EXPECT_GE(clickMs, 0) << "no click heard after START";
    if (!startUnreadable) {
        EXPECT_LE(clickMs, kStartLimitMs) << "START -> first click heard";
    }
    // The first motion and the first click as the machine let them come: what it held up of
    // either around them is not the program's.
    const double apartMs = std::abs(motionMs - clickMs);
    if (apartMs > kStartAgreementMs && motionMs >= 0 && clickMs >= 0) {
        const auto motionAt = atMs(startMs + motionMs);
        const auto clickAt = atMs(startMs + clickMs);
        const double held = motionMs > clickMs
                                ? session->pictureHeldUpMs(motionAt - 30ms, motionAt + 5ms)
                                : session->soundHeldUpMs(clickAt - 200ms, clickAt + 20ms);
        char why[120];
        std::snprintf(why, sizeof why,
                      "START: the first motion and click %.1f ms apart beside %.0f ms the "
                      "machine held them up",
                      apartMs, held);
        // The first moving picture went up somewhere in the span since the grab before it,
        // which a held-up grabber makes long.
        char seenBy[120];
        std::snprintf(seenBy, sizeof seenBy,
                      "START: the first motion and click %.1f ms apart, the motion seen by grabs "
                      "%.1f ms apart",
                      apartMs, 2 * motion->uncertaintyMs);
        char recording[120];
        std::snprintf(recording, sizeof recording,
                      "START: the first motion and click %.1f ms apart in a recording that "
                      "lost %.1f ms near the click",
                      apartMs, startLossMs);
        if (test::Verdict()
                .printedOnlyIf(held >= apartMs - kStartAgreementMs, why)
                .printedOnlyIf(motion->uncertaintyMs >= apartMs - kStartAgreementMs, seenBy)
                .printedOnlyIf(startUnreadable, recording)
                .judged()) {
            ADD_FAILURE() << "the ball moves off and the first click sounds " << apartMs
                          << " ms apart (first motion " << motionMs << " ms, first click "
                          << clickMs << " ms after START)";
        }
    }
    return {seen, afterFirst, beats.size()};
}

TEST_P(AvSyncTest, TheBallStandsOnItsMarkAsItsClickIsHeard) {
    session = std::make_unique<AvSession>(GetParam());
    ASSERT_EQ(session->failure(), "");
    ASSERT_TRUE(session->monitor().calibrate()) << "the reference player did not play";
    std::vector<Played> played;
    std::unique_ptr<BusyLoad> load;
    for (const AvRun& run : kRuns) {
        if (run.loaded && !load) {
            load = std::make_unique<BusyLoad>(program().process().pid(), kLoadLimit);
            sleepMs(1500); // the first second of the load delayed the monitor's deliveries
            // The monitor's delivery is quicker with the cores busy.
            ASSERT_TRUE(session->monitor().calibrate()) << "the reference player did not play";
        }
        played.push_back({run, {}, {}, load ? load->loops() : 0});
        play(run, played.back());
    }
    load.reset();
    session->grabber().stop();
    const auto& samples = session->monitor().finish();
    const auto grabs = session->ballSamples();
    const auto raw = session->grabber().grabs();
    std::vector<double> took;
    for (const auto& g : raw) {
        took.push_back(g.tookMs);
    }
    summary("%s; grabs %zu, each took median %.2f ms, 99th percentile %.2f, longest %.2f",
            session->monitor().describe().c_str(), raw.size(), test::median(took),
            test::quantile(took, 0.99), test::quantile(took, 1));
    // The records the figures come from, for a look afterwards.
    const std::string stem = std::string("AvSync.") + session->server().name();
    session->monitor().writeTimeBase(artifactDir() / (stem + ".time-base.csv"));
    {
        std::ofstream out(artifactDir() / (stem + ".grabs.csv"));
        out << "steady_ms,took_ms,found,x,y,width,height\n";
        char line[96];
        for (const auto& g : raw) {
            std::snprintf(line, sizeof line, "%.3f,%.3f,%d,%.1f,%.1f,%d,%d\n", g.atMs, g.tookMs,
                          g.found ? 1 : 0, g.x, g.y, g.width, g.height);
            out << line;
        }
        std::ofstream clicks(artifactDir() / (stem + ".clicks.csv"));
        clicks << "recording_ms,steady_ms,accented\n";
        for (const auto& c : preciseClicks(samples, SinkMonitor::kRateHz)) {
            std::snprintf(line, sizeof line, "%.3f,%.3f,%d\n", c.atMs,
                          msOf(session->monitor().playedAtMs(c.atMs)), c.accented ? 1 : 0);
            clicks << line;
        }
        std::ofstream runs(artifactDir() / (stem + ".runs.csv"));
        runs << "run,bpm,beats,start_ms,end_ms\n";
        for (const auto& p : played) {
            std::snprintf(line, sizeof line, "%s,%d,%d,%.3f,%.3f\n", p.run.name, p.run.bpm,
                          p.run.beats, msOf(p.start), msOf(p.end));
            runs << line;
        }
    }
    std::vector<Seen> first;
    std::vector<double> offsets;
    std::size_t beats = 0;
    for (const auto& p : played) {
        Judged run = judge(p, samples, grabs);
        if (first.empty()) {
            first = std::move(run.seen);
        }
        offsets.insert(offsets.end(), run.offsets.begin(), run.offsets.end());
        beats += run.beats;
    }

    // The screen as a beat of the first run is heard, and as its ball stood on the mark.
    const double keptFromMs = msOf(played.front().start) + 8.8 * 60000.0 / kRuns[0].bpm;
    for (const auto& beat : first) {
        const auto* atClick = session->grabber().pictureAt(beat.onsetMs);
        const auto* onMark = session->grabber().pictureAt(beat.onMarkMs);
        if (beat.onMarkMs < keptFromMs || !atClick || !onMark) {
            continue;
        }
        writePng(*atClick, artifactDir() / (stem + ".at-a-click.png"));
        writePng(*onMark, artifactDir() / (stem + ".on-its-mark.png"));
        std::printf("  the panel as a click is heard, and %+.1f ms before as the ball stood on "
                    "the beat's mark: %s.{at-a-click,on-its-mark}.png in %s\n",
                    beat.onsetMs - beat.onMarkMs, stem.c_str(), artifactDir().c_str());
        break;
    }
    // The median over every run of the session: a short run's few beats say little of it.
    summary("%s, all runs: click onset - ball first on its mark median %+.1f ms over %zu of %zu "
            "beats",
            session->server().name(), test::median(offsets), offsets.size(), beats);
    if (offsets.size() < beats / 2) {
        GTEST_SKIP() << "the machine held up " << beats - offsets.size() << " of " << beats
                     << " beats: too few left to judge the median";
    }
    EXPECT_NEAR(test::median(offsets), 0, kMedianToleranceMs)
        << "the clicks are heard off the moments the ball stands on their marks";
}

// A run starts while the ball rests: from then until its first beat is heard the ball stays
// where it is, shown in every grab. On X11 the X server draws the ball while a run goes, and
// the window's own copy of it is painted out as the run starts: no grab may fall between.
TEST(BallAtStartTest, TheBallStaysShownAsRunsStart) {
    AvSession session(AudioServer::Kind::PulseAudio);
    ASSERT_EQ(session.failure(), "");
    session.enterBeatAndTempo("4", "210");
    sleepMs(100);
    // Busy cores make the event loop's passes long, where the window would show no ball.
    const BusyLoad load(session.program().process().pid(), kLoadLimit);
    constexpr int kStarts = 20;
    constexpr double kRestMs = 40; // before a first beat can be heard (D = 50 ms)
    std::vector<double> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(msOf(session.input().key("1")));
        sleepMs(120);
        session.input().key("space"); // STOP, which lands on the next beat
        sleepMs(600);
    }
    session.grabber().stop();
    const auto grabs = session.ballSamples();
    int judged = 0;
    int vanished = 0;
    std::string where;
    for (double start : starts) {
        const auto shownBefore = std::find_if(grabs.rbegin(), grabs.rend(),
                                              [&](const auto& g) { return g.atMs <= start; });
        if (shownBefore == grabs.rend() || !shownBefore->found) {
            continue; // the first run's ball comes from outside the panel
        }
        ++judged;
        const int missing =
            static_cast<int>(std::count_if(grabs.begin(), grabs.end(), [&](const auto& g) {
                return g.atMs > start && g.atMs < start + kRestMs && !g.found;
            }));
        if (missing > 0) {
            ++vanished;
            char line[64];
            std::snprintf(line, sizeof line, " %d grabs from %.1f ms", missing, start);
            where += line;
        }
    }
    summary("the ball resting as %d runs start (%d busy loops): gone in %d of them%s", judged,
            load.loops(), vanished, where.c_str());
    EXPECT_GE(judged, kStarts - 1);
    EXPECT_EQ(vanished, 0) << "the ball was not shown as a run started";
}

// A screen seen later (a TV, a projector) or earlier than it is painted, as --av-offset says:
// the ball is painted that much before (or after) its click is heard, and flies as smoothly as
// with no offset, seen later than the sound is heard too. One session a setting, at 120 BPM idle.
constexpr int kOffsetsMs[] = {0, 100, -100};
constexpr int kOffsetBpm = 120;
constexpr int kOffsetBeats = 9;

class AvOffsetTest : public ::testing::TestWithParam<AudioServer::Kind> {};

TEST_P(AvOffsetTest, TheBallLeadsItsClickByTheScreensDelayAtTheScreensRate) {
    const double periodMs = 60000.0 / kOffsetBpm;
    std::optional<double> perSecondAtZero;
    for (const int offset : kOffsetsMs) {
        SCOPED_TRACE("--av-offset=" + std::to_string(offset));
        AvSession session(GetParam(), true, offset);
        ASSERT_EQ(session.failure(), "");
        ASSERT_TRUE(session.monitor().calibrate()) << "the reference player did not play";
        session.enterBeatAndTempo("4", std::to_string(kOffsetBpm));
        sleepMs(100);
        const auto start = session.clickStartAt(Clock::now() + 250ms);
        sleepMs(300);
        session.watchHoldUps();
        session.clickStartAt(start + ms((kOffsetBeats - 1.5) * periodMs));
        const auto end = start + ms((kOffsetBeats - 1) * periodMs + 400);
        std::this_thread::sleep_until(end);
        session.grabber().stop();
        const auto& samples = session.monitor().finish();
        const double startMs = msOf(start);
        const double endMs = msOf(end);
        std::vector<double> onsets;
        for (const auto& c : preciseClicks(samples, SinkMonitor::kRateHz)) {
            const double at = msOf(session.monitor().playedAtMs(c.atMs));
            if (at > startMs && at < endMs) {
                onsets.push_back(at);
            }
        }
        std::vector<BallSample> inRun;
        for (const auto& g : session.ballSamples()) {
            if (g.atMs > startMs - 300 && g.atMs < endMs) {
                inRun.push_back(g);
            }
        }
        const BallTrack track(
            inRun, PanelGeometry::ofPanel(session.panel().width, session.panel().height, 4),
            periodMs);
        const auto flights = track.flights(startMs, endMs);
        const auto beats = track.beats(flights, startMs);
        ASSERT_GE(onsets.size(), 2u) << "no run heard";

        // Each beat after the run's first against the click heard nearest its picture on the
        // mark plus the offset.
        std::vector<double> judged;
        std::string perBeat;
        for (std::size_t j = 1; j < beats.size(); ++j) {
            if (!beats[j].onMarkMs) {
                const double lands = onsets.front() - offset + static_cast<double>(j) * periodMs;
                const double held =
                    std::max(session.pictureHeldUpMs(atMs(lands - 30), atMs(lands + kFrameMs)),
                             longestGapMs(inRun, lands - 30, lands + kFrameMs));
                if (test::Verdict()
                        .printedOnlyIf(held > engine::kLandingLateMs,
                                       "beat " + std::to_string(j) +
                                           " never on its mark beside a picture held up " +
                                           std::to_string(held) + " ms")
                        .judged()) {
                    ADD_FAILURE() << "beat " << j << " never stood on its mark";
                }
                continue;
            }
            const double onMark = *beats[j].onMarkMs;
            const auto nearest =
                std::min_element(onsets.begin(), onsets.end(), [&](double a, double b) {
                    return std::abs(a - onMark - offset) < std::abs(b - onMark - offset);
                });
            const double d = *nearest - onMark;
            char one[24];
            std::snprintf(one, sizeof one, " %+.1f", d);
            perBeat += one;
            if (std::abs(d - offset) > periodMs / 3) {
                ADD_FAILURE() << "beat " << j << ": no click heard near it";
                continue;
            }
            const double off = std::abs(d - offset) - kBeatToleranceMs;
            if (off > 0) {
                const double held = std::max(
                    session.soundHeldUpMs(atMs(*nearest) - 200ms, atMs(*nearest) + 20ms),
                    std::max(session.pictureHeldUpMs(atMs(onMark) - 30ms, atMs(onMark) + 5ms),
                             longestGapMs(inRun, onMark - kFrameMs, onMark)));
                char why[128];
                std::snprintf(why, sizeof why,
                              "beat %zu heard %+.1f ms after the ball stood on it, beside %.1f "
                              "ms the machine held up",
                              j, d, held);
                if (!test::Verdict().printedOnlyIf(held >= off, why).judged()) {
                    continue;
                }
                ADD_FAILURE() << "beat " << j << " heard " << d << " ms after the ball stood on it";
            }
            judged.push_back(d);
        }
        // While the run flies: from the first flight's apex to the stop's landing.
        const double fromMs = onsets.front() - offset + periodMs / 2;
        const double toMs = onsets.front() - offset + (kOffsetBeats - 1) * periodMs - 5;
        const double perSecond = track.positionsPerSecond(fromMs, toMs);
        const auto still = track.longestStill(fromMs, toMs);
        const double stillHeld =
            still ? std::max(session.pictureHeldUpMs(atMs(still->fromMs),
                                                     atMs(still->fromMs + still->ms)),
                             longestGapMs(inRun, still->fromMs, still->fromMs + still->ms))
                  : 0;
        summary("%s, --av-offset=%d, %d BPM: click onset - ball first on its mark median %+.1f "
                "ms (min %+.1f, max %+.1f) over %zu beats; %.1f positions/s; the longest a "
                "picture stood %.1f ms (held up %.1f ms beside it)",
                session.server().name(), offset, kOffsetBpm,
                judged.empty() ? 0 : test::median(judged),
                judged.empty() ? 0 : *std::min_element(judged.begin(), judged.end()),
                judged.empty() ? 0 : *std::max_element(judged.begin(), judged.end()), judged.size(),
                perSecond, still ? still->ms : 0, stillHeld);
        std::printf("%s, --av-offset=%d: onset - on mark per beat, ms:%s\n",
                    session.server().name(), offset, perBeat.c_str());
        EXPECT_EQ(static_cast<int>(beats.size()), kOffsetBeats) << "beats the ball showed";
        const std::string fewJudged = std::to_string(beats.size() - judged.size()) + " of " +
                                      std::to_string(beats.size()) +
                                      " beats excused: too few left for a median";
        if (test::Verdict().printedOnlyIf(judged.size() < beats.size() / 2, fewJudged).judged()) {
            EXPECT_NEAR(test::median(judged), offset, kMedianToleranceMs);
        }
        ASSERT_TRUE(still);
        char why[128];
        std::snprintf(why, sizeof why,
                      "a picture stood %.1f ms beside %.1f ms the picture was held up", still->ms,
                      stillHeld);
        if (still->ms > kStillLimitMs &&
            test::Verdict().printedOnlyIf(stillHeld >= still->ms - kStillLimitMs, why).judged()) {
            EXPECT_LE(still->ms, kStillLimitMs) << "the ball held " << still->ms << " ms from "
                                                << still->fromMs - fromMs << " ms into the run";
        }
        if (offset == 0) {
            perSecondAtZero = perSecond;
        } else if (perSecondAtZero) {
            EXPECT_NEAR(perSecond, *perSecondAtZero, 1) << "positions a second against offset 0's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, AvOffsetTest,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         serverName);

INSTANTIATE_TEST_SUITE_P(Servers, AvSyncTest,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         serverName);

} // namespace
} // namespace ravolin::e2e
