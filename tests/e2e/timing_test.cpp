// What a musician hears of the timing, on PulseAudio and on PipeWire (the program plays through
// PipeWire's own API there, and is recorded through its PulseAudio service): clicks one beat period
// apart from the downbeat on, idle and with the program's cores busy; a sustained tone without
// dropouts, under load and through brief stalls of the server; a 1.7 s stall caught up on the run's
// grid; sound back after the server restarts; End while the server is frozen. Each scenario prints
// its figures and adds them to the run's summary.

#include "tests/e2e/busy_load.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/heard.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/hold_up_watch.h"
#include "tests/support/statistics.h"
#include "tests/support/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace ravolin::e2e {
namespace {

using namespace std::chrono_literals;

using test::Click;
using test::HoldUps;

// 80 BPM: 750 ms, not a multiple of the 20 ms tick, so a click that waits for the tick is
// heard 0 to 20 ms late and the intervals alternate.
constexpr double kBeatMs = 750;
// Tolerances for a correct program on a busy two-core machine. A click placed at its due
// time lands within FluidSynth's 64-frame block (1.33 ms), and the onset is read to the
// sample; 5 ms of spread and 4 ms per interval leave room for a scheduler hiccup of the
// recorder while still failing a click that waits for the 20 ms tick (spread 20 to 27 ms,
// intervals 740 and 760).
constexpr double kMaxSpreadMs = 5;
constexpr double kMaxIntervalErrorMs = 4;
constexpr double kMaxAlternationMs = 3;
// On PipeWire: intervals lost graph cycles may shorten in a run (three seen in one run of
// ten, and two cycles lost at once on a busy machine), and that cycle, 1024 frames.
constexpr int kLostCyclesAllowed = 3;
constexpr double kCycleMs = 1024 / 48.0;
// What the program's stream asks of PulseAudio at a time.
constexpr double kPulseAudioRequestMs = 10;
// Quiet this long, the program's stream has run dry and corked (3 s of silence and its buffer).
constexpr int kQuietMs = 4500;
// The busy loops outlast any scenario, and end with it even when it fails.
constexpr std::chrono::seconds kLoadLimit{90};

std::string serverName(const ::testing::TestParamInfo<AudioServer::Kind>& info) {
    return info.param == AudioServer::Kind::PulseAudio ? "PulseAudio" : "PipeWire";
}

class TimingTest : public ::testing::TestWithParam<AudioServer::Kind> {
protected:
    void SetUp() override {
        server = std::make_unique<AudioServer>(GetParam());
        ASSERT_TRUE(server->ready()) << server->name() << " did not start:\n" << server->log();
    }

    std::filesystem::path wav(const char* what) const {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        test = test.substr(0, test.find('/'));
        return artifactDir() / ("Timing." + test + "." + server->name() + what + ".wav");
    }

    bool onPipeWire() const { return server->kind() == AudioServer::Kind::PipeWire; }

    void launch() {
        program = std::make_unique<App>(App::Options{server->clientEnv(), {}, {}});
        ASSERT_TRUE(program->waitForMainWindow())
            << "the main window never came up; the program said:\n"
            << program->output();
    }

    void record(const char* what = "") {
        sink = std::make_unique<MonitorRecording>(*server, wav(what));
        ASSERT_TRUE(sink->flowing()) << "the sink's monitor delivered nothing";
    }

    struct Run {
        bool loaded = false;
        // As when a musician presses START after a pause: the stream has gone quiet and
        // corked, and the run's first beat must not wait for it.
        bool fromQuiet = false;
    };

    // START at 80 BPM in 4/4 and listen to 22 beats from the downbeat on.
    void expectEvenClicks(Run run) {
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_NO_FATAL_FAILURE(record());
        const HoldUps holdUps(server->frontPid(), program->process().pid());
        std::unique_ptr<BusyLoad> load;
        if (run.loaded) {
            load = std::make_unique<BusyLoad>(program->process().pid(), kLoadLimit);
        }
        sleepMs(run.fromQuiet ? kQuietMs : 500);
        program->clickStart();
        sleepMs(static_cast<int>(kBeatMs * 24));
        program->clickStart();
        const int loops = load ? load->loops() : 0;
        load.reset();
        const auto all = preciseClicks(sink->finish().samples, 48000);
        const double lostMs = sink->lostMs();
        std::vector<Click> clicks;
        for (const auto& c : all) {
            if (c.accented || !clicks.empty()) {
                clicks.push_back(c);
            }
        }
        const auto e = evenness(clicks);
        const char* how = !run.loaded ? "idle" : run.fromQuiet ? "loaded, after quiet" : "loaded";
        // The lead-in: the run's first beat, the bar's last, one beat before the downbeat.
        const auto downbeat =
            std::find_if(all.begin(), all.end(), [](const Click& c) { return c.accented; });
        const bool hasLeadIn = downbeat != all.begin() && downbeat != all.end();
        const double leadInMs = hasLeadIn ? downbeat->atMs - std::prev(downbeat)->atMs : 0;
        if (hasLeadIn) {
            summary("%s, 80 BPM %s: the lead-in %.1f ms before the downbeat", server->name(), how,
                    leadInMs);
        }
        report(std::string(server->name()) + ", " + how + " (" + std::to_string(loops) +
                   " busy loops), from the downbeat",
               clicks);
        summary("%s, 80 BPM %s: %s; the recording lost %.1f ms of the wall clock", server->name(),
                how, e.describe().c_str(), lostMs);

        ASSERT_GE(clicks.size(), 21u) << "fewer than 21 clicks heard from the downbeat on";
        std::string bars;
        for (std::size_t i = 0; i < clicks.size(); ++i) {
            bars += i % 4 == 0 ? 'A' : 'p';
        }
        EXPECT_EQ(pattern(clicks), bars) << "the accents do not come every fourth beat";
        const bool pipeWire = onPipeWire();
        // A PipeWire graph that fell further behind the wall clock than the cycles allowed
        // below (110 to 490 ms in a run with three busy loops per core; once in a CI run)
        // leaves a recording that no longer shows when the clicks played: nothing to judge.
        if (pipeWire && lostMs > kLostCyclesAllowed * kCycleMs + kMaxIntervalErrorMs) {
            GTEST_SKIP() << "PipeWire's graph lost " << lostMs
                         << " ms of the wall clock in this run: more than " << kLostCyclesAllowed
                         << " graph cycles, so its monitor cannot show the clicks' timing";
        }
        // PipeWire 0.3.65 on these virtual machines now and then falls one graph cycle (1024
        // frames with the program's stream) behind the system clock: the stream's reports show it
        // and the clock follower takes it at once, but the null sink's monitor, on the graph's
        // clock, then has one interval a cycle short; its recordings also lose frames of their
        // own, and a run's first interval came out 10 to 20 ms short on a busy machine. There a
        // few intervals may be off by up to three cycles, and the spread and alternation, which
        // one such interval decides, are printed only. A click that waits for the 20 ms tick still
        // fails: it puts every interval 10 ms off.
        //
        // On either server, an interval beside a click the server may have made late is not the
        // program's: the server's main thread (or the host) held the sound up just before the
        // click played, so the stream ran dry, and PulseAudio waits for it to fill before it
        // plays on (765 then 736 ms). A quarter of the intervals at most: more than that, and what
        // was excused looks like the program's own unevenness.
        auto heldUp = [&](const Click& c) { return holdUps.at(sink->wallAt(c.atMs)); };
        // The first run after launch begins with a lead-in, due as START is released after
        // the quiet. A stream closed when quiet and opened again for it played it 8 ms late on
        // PulseAudio and 38 ms late on PipeWire; a stream that queued 62 ms while silent, 12 to
        // 25 ms late on PipeWire. A PipeWire recording that lost a cycle cannot show it.
        if (run.fromQuiet) {
            ASSERT_TRUE(hasLeadIn) << "no lead-in heard before the first downbeat";
            const auto leadIn =
                test::Verdict()
                    .printedOnlyIf(heldUp(*std::prev(downbeat)) || heldUp(*downbeat),
                                   "the lead-in beside a click the server held up")
                    .printedOnlyIf(pipeWire && lostMs > kMaxIntervalErrorMs,
                                   "the lead-in in a recording that lost a cycle");
            if (leadIn.judged()) {
                EXPECT_NEAR(leadInMs, kBeatMs, kMaxIntervalErrorMs)
                    << "the run's first beat, after the stream had gone quiet, is off its grid";
            }
        }
        const int allowedOff = pipeWire ? kLostCyclesAllowed : 0;
        std::string off;
        int offCount = 0;
        int excused = 0;
        for (std::size_t i = 1; i < clicks.size(); ++i) {
            const double gap = clicks[i].atMs - clicks[i - 1].atMs;
            const double error = std::abs(gap - kBeatMs);
            if (error <= kMaxIntervalErrorMs) {
                continue;
            }
            if (heldUp(clicks[i - 1]) || heldUp(clicks[i])) {
                ++excused;
                continue;
            }
            off += " " + std::to_string(static_cast<int>(std::lround(gap)));
            ++offCount;
            if (pipeWire) {
                EXPECT_LE(error, allowedOff * kCycleMs + kMaxIntervalErrorMs)
                    << "an interval of " << gap << " ms: more than " << allowedOff
                    << " lost graph cycles off";
            }
        }
        // Held up beside more than a quarter of them, the machine leaves too few intervals to
        // judge: with no other interval off, that says nothing of the program (8 of 23, in a
        // CI run with the host taking 57 % of the CPU away); with one, it fails below.
        const int quarter = static_cast<int>(clicks.size()) / 4;
        const auto evenness =
            test::Verdict()
                .skippedIf(excused > quarter && offCount == 0,
                           std::to_string(excused) + " of " + std::to_string(clicks.size() - 1) +
                               " intervals off, each beside a click the server held up: the "
                               "machine was too busy to judge the program's evenness")
                .printedOnlyIf(excused > 0, std::to_string(excused) +
                                                " intervals off beside a click the server held "
                                                "up: the spread and alternation")
                .printedOnlyIf(pipeWire, "on PipeWire, where a lost cycle decides them: the "
                                         "spread and alternation");
        if (evenness.skipped()) {
            GTEST_SKIP() << evenness.reason();
        }
        EXPECT_LE(excused, quarter)
            << excused << " intervals off beside clicks the server held up: too many to be its";
        if (evenness.judged()) {
            EXPECT_LE(e.spreadMs, kMaxSpreadMs)
                << "the clicks are audibly uneven: " << e.describe();
            EXPECT_LE(e.alternationMs, kMaxAlternationMs)
                << "long and short intervals alternate: " << e.describe();
        }
        if (pipeWire) {
            std::printf(
                "  (on PipeWire up to %d intervals may be off by lost graph cycles; %d were)\n",
                allowedOff, offCount);
        }
        EXPECT_LE(offCount, allowedOff)
            << offCount << " of " << clicks.size() - 1 << " intervals heard more than "
            << kMaxIntervalErrorMs << " ms off the beat's 750 ms:" << off;
    }

    void expectARestartOnTheGrid(const char* how, const std::function<void()>& restart);

    std::unique_ptr<AudioServer> server;
    std::unique_ptr<App> program;
    std::unique_ptr<MonitorRecording> sink;
};

TEST_P(TimingTest, ClicksEvenFromTheDownbeatIdle) {
    expectEvenClicks({.fromQuiet = true});
}

TEST_P(TimingTest, ClicksEvenFromTheDownbeatUnderLoad) {
    expectEvenClicks({.loaded = true});
}

// A START after the stream has corked, on a busy machine: while the stream played on waits
// to be told that it plays, its questions must not flood the server (asked again at each
// reply, they can keep PulseAudio from serving any stream).
TEST_P(TimingTest, ClicksEvenFromTheDownbeatAfterQuietUnderLoad) {
    expectEvenClicks({.loaded = true, .fromQuiet = true});
}

// A run, then `restart` 4.1 beats after its START: a new run whose first beat, due as
// it starts, must be one beat before its second. The stream queues its whole buffer while a
// run goes or a click rings, 62 ms on PipeWire, and put that beat behind it.
void TimingTest::expectARestartOnTheGrid(const char* how, const std::function<void()>& restart) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(record());
    const HoldUps holdUps(server->frontPid(), program->process().pid());
    program->clickStart(); // the lead-in, then the downbeat 750 ms later
    sleepMs(static_cast<int>(kBeatMs * 4.1));
    restart();
    sleepMs(static_cast<int>(kBeatMs * 2.5));
    program->key("space");
    sleepMs(static_cast<int>(kBeatMs * 2));
    const auto clicks = preciseClicks(sink->finish().samples, 48000);
    const double lostMs = sink->lostMs();
    report(std::string(server->name()) + ", 80 BPM, " + how, clicks);
    // The new run's first beat is the one click that follows another by much less than a beat.
    std::size_t first = 0;
    for (std::size_t i = 1; i < clicks.size(); ++i) {
        if (clicks[i].atMs - clicks[i - 1].atMs < kBeatMs - 100) {
            first = i;
        }
    }
    ASSERT_GE(first, 5u) << "no restart heard after the first run's lead-in and 4 beats";
    ASSERT_GE(clicks.size(), first + 2) << "the new run's second beat was not heard";
    const double firstMs = clicks[first + 1].atMs - clicks[first].atMs;
    summary("%s, %s: the new run's first beat %.1f ms before its second; the recording lost "
            "%.1f ms",
            server->name(), how, firstMs, lostMs);
    const auto verdict = test::Verdict()
                             .printedOnlyIf(holdUps.at(sink->wallAt(clicks[first].atMs)) ||
                                                holdUps.at(sink->wallAt(clicks[first + 1].atMs)),
                                            "beside a click the server held up")
                             .printedOnlyIf(onPipeWire() && lostMs > kMaxIntervalErrorMs,
                                            "the recording lost a cycle");
    if (verdict.judged()) {
        EXPECT_NEAR(firstMs, kBeatMs, kMaxIntervalErrorMs)
            << "the new run's first beat is off its grid";
    }
}

// STOP, then START again from a key while the downbeat it landed on still rings (a triangle
// rings for seconds): no run goes, so the stream keeps its queue short though a tail sounds.
// The build before put the first beat 9 ms late on PipeWire (741.0 ms to the next).
TEST_P(TimingTest, ARestartWhileTheLastBeatRingsStartsOnTheGrid) {
    expectARestartOnTheGrid("STOP, then START from a key while the triangle rings", [this] {
        program->key("space"); // mid-flight: the stop lands on the next downbeat
        sleepMs(static_cast<int>(kBeatMs * 0.9) + 300);
        program->key("1"); // a new run from the downbeat
    });
}

// STOP, then START from a key before the stop has landed, with no press to warn the stream:
// STOP itself tells it that a run may start at any moment. The build that kept the queue whole
// until the stop landed put the first beat 7 to 13 ms late on PipeWire (737.4 and 742.7 ms to
// the next, restarted with the mouse).
TEST_P(TimingTest, ARestartBeforeTheStopLandsStartsOnTheGrid) {
    expectARestartOnTheGrid("STOP, then START from a key before the stop landed", [this] {
        program->key("space");
        sleepMs(150);
        program->key("1");
    });
}

// The UI thread stalls for 1.7 s (the process is stopped), so three or four beats fall due in
// it: fewer than the four a stall may miss and still be caught up. They are played one per
// tick afterwards, and the schedule stays where it was, so no beat is lost.
TEST_P(TimingTest, StallIsCaughtUpWithoutLosingABeat) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(record());
    program->enterBeatAndTempo("1", "120");
    program->key("space");
    sleepMs(2200);
    program->process().signal(SIGSTOP);
    sleepMs(1700);
    program->process().signal(SIGCONT);
    sleepMs(2500);
    program->key("space");
    sleepMs(800);
    const auto r = sink->finish();
    const auto clicks = preciseClicks(r.samples, 48000);
    report(std::string(server->name()) + ", 120 BPM, one beat, 1.7 s stall", clicks);
    // The stall is the one long gap; the group after it holds the beats that fell due.
    std::size_t resumed = 0;
    for (std::size_t i = 1; i < clicks.size(); ++i) {
        if (clicks[i].atMs - clicks[i - 1].atMs > 1200) {
            resumed = i;
        }
    }
    ASSERT_GE(resumed, 3u) << "no stall in the recording, or too few beats before it";
    ASSERT_GE(clicks.size(), resumed + 3) << "too few beats after the stall";
    // The grid: the median phase of the beats before the stall, one of the phases (a mean of
    // two could fall halfway round the beat). One click alone is no reference: it carries its
    // own delay, up to a tick and an audio period today.
    std::vector<double> phases;
    for (std::size_t i = 0; i < resumed; ++i) {
        phases.push_back(std::fmod(clicks[i].atMs, 500.0));
    }
    const double grid = test::quantile(phases, 0.5);
    auto offGrid = [grid](double ms) {
        const double phase = std::fmod(ms - grid + 5000.0, 500.0);
        return phase > 250 ? phase - 500 : phase;
    };
    const double first = clicks.front().atMs;
    const int single = soundingMs(r, first - 5, first + 400);
    const int burst = soundingMs(r, clicks[resumed].atMs - 5, clicks[resumed].atMs + 400);
    std::printf("  one click sounds %d ms, the group after the stall %d ms (3 or 4 beats, 20 ms "
                "apart, add 40 to 60)\n",
                single, burst);
    EXPECT_GE(burst, single + 30) << "the beats that fell due in the stall were not played";
    // Every beat after the catch-up lands on the run's grid of 500 ms, the first one too: the
    // stream ran dry while the program stood still, and its clock must be found again before
    // that beat is placed. A lost grid is off by up to 250 ms, a clock found again late by
    // tens (85 ms once); found again, the beat is within a ms or two.
    // On PipeWire the graph may fall whole cycles behind the system clock as the stopped
    // client comes back (as in the runs above), and its monitor then shows beats whole cycles
    // off the grid where they played on it: such a beat is printed, not judged.
    const bool pipeWire = onPipeWire();
    auto wholeCyclesOff = [&](double off) {
        const double cycles = std::round(std::abs(off) / kCycleMs);
        return pipeWire && cycles >= 1 && cycles <= kLostCyclesAllowed &&
               std::abs(std::abs(off) - cycles * kCycleMs) < 2;
    };
    double worst = 0;
    int cycleOff = 0;
    for (std::size_t i = resumed + 1; i < clicks.size(); ++i) {
        const double off = offGrid(clicks[i].atMs);
        if (wholeCyclesOff(off)) {
            ++cycleOff;
            std::printf("  the beat at %.1f ms is %.1f ms off the grid: whole graph cycles, "
                        "printed only\n",
                        clicks[i].atMs, off);
            continue;
        }
        worst = std::max(worst, std::abs(off));
        EXPECT_LT(std::abs(off), 10)
            << "the beat at " << clicks[i].atMs << " ms is off the run's grid by " << off << " ms";
    }
    summary("%s, stall of 1.7 s: catch-up group sounds %d ms (one click %d); worst beat after "
            "it %.1f ms off the grid (%d more whole graph cycles off)",
            server->name(), burst, single, worst, cycleOff);
}

// The tuning tone held for 5 s while the program's cores are busy: no dropouts of the
// program's. A quiet reference tone from another client plays beside it: where the A4 stops
// and the reference goes on, the program's stream ran dry; where both stop (exact zeros), the
// server lost a cycle for every stream. PipeWire does that now and then on a busy virtual
// machine, held up for longer than a graph cycle whatever the clients do: counted and shown,
// not failed.
TEST_P(TimingTest, SustainedToneWithoutDropoutsUnderLoad) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(record());
    const ReferenceTone reference(*server, artifactDir() / "reference-tone.raw");
    const std::string dialog = program->openTuneDialog();
    ASSERT_FALSE(dialog.empty()) << "no tuning dialog";
    const HoldUps holdUps(server->frontPid(), program->process().pid());
    BusyLoad load(program->process().pid(), kLoadLimit);
    App::clickToneStart(dialog);
    const double toneMs = sink->nowMs();
    sleepMs(6000);
    const auto r = sink->finish();
    // From the A4's first 10 ms on, found in the recording (the click's moment is known only
    // to some tens of ms): a break as the tone starts is the program's too.
    const auto around = segment(r, toneMs - 1000, toneMs + 5800);
    const auto cancelled = withoutReference(around, 48000, ReferenceTone::kHz);
    constexpr std::size_t kBlock = 480;
    std::size_t onset = 0;
    for (std::size_t i = 0; i + kBlock <= cancelled.size(); i += kBlock) {
        if (test::rms(std::span(cancelled).subspan(i, kBlock)) > 1e-3) {
            onset = i;
            break;
        }
    }
    const std::size_t skipped = std::min(around.size(), onset + kBlock);
    const auto part = around.subspan(skipped);
    const double partMs = std::max(0.0, toneMs - 1000) + static_cast<double>(skipped) / 48;
    // A break is not the program's when the machine held the server's main thread (which
    // every refill passes through) or the real-time refill thread up for a good part of the
    // stream's margin, just before it or during it.
    std::vector<Gap> dropouts;
    int serversBreaks = 0;
    for (const auto& g : gapsBesideReference(part, 48000, ReferenceTone::kHz)) {
        // The kernel counts a wait to run when the thread gets its CPU back: by the break's end.
        if (holdUps.during(sink->wallAt(partMs + g.atMs) - std::chrono::milliseconds(200),
                           sink->wallAt(partMs + g.atMs + g.lengthMs) +
                               std::chrono::milliseconds(50))) {
            ++serversBreaks;
        } else {
            dropouts.push_back(g);
        }
    }
    const auto lostByServer = silentGaps(part, 48000);
    double silentMs = 0;
    for (const auto& g : dropouts) {
        silentMs += g.lengthMs;
    }
    // The A4's own level, the reference cancelled: read at one frequency over 5 s, a sampled
    // tone's vibrato and its 0.5 Hz off 440 spread it over several bins.
    const double level = test::toDecibels(test::rms(std::span(cancelled).subspan(skipped)));
    summary("%s, A4 held %.1f s with %d busy loops: %zu dropouts, %.1f ms silent in all; tone "
            "%.1f dBFS; breaks while the sound was held up: %d; cycles the server lost for "
            "every stream: %zu",
            server->name(), static_cast<double>(part.size()) / 48000, load.loops(), dropouts.size(),
            silentMs, level, serversBreaks, lostByServer.size());
    EXPECT_GT(level, -60) << "no tone heard";
    // One break no longer than a refill (a graph cycle on PipeWire) is let pass: a hold-up
    // shorter than the statistics' 10 ms steps leaves no trace in them. The
    // program's own faults break longer or more often: a program change read from disk on the
    // audio thread broke the tone for 61 to 105 ms, FluidSynth's own driver 61 times in 5 s.
    const bool pipeWire = onPipeWire();
    const double refillMs = pipeWire ? kCycleMs : kPulseAudioRequestMs;
    if (dropouts.size() == 1 && silentMs <= refillMs + 1) {
        std::printf("  (let pass: one break of %.1f ms)\n", silentMs);
    } else {
        EXPECT_EQ(dropouts.size(), 0u) << "the tone broke off " << dropouts.size() << " times ("
                                       << silentMs << " ms of silence)";
    }
}

// The server's processes held up for 15 ms at a time, as a busy host holds up a virtual
// machine's processes: the tone goes on whole. PipeWire runs its graph in cycles of the
// smallest latency a stream asks for, and a PulseAudio service held up for longer than a cycle
// loses that cycle of a stream's sound: playing through it with 512-frame cycles (10.7 ms), 2
// to 10 of these ten stalls broke the tone.
TEST_P(TimingTest, BriefServerStallsLeaveTheToneWhole) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(record());
    const std::string dialog = program->openTuneDialog();
    ASSERT_FALSE(dialog.empty()) << "no tuning dialog";
    App::clickToneStart(dialog);
    const double toneMs = sink->nowMs();
    sleepMs(1000);
    // This thread times the stalls, at a real-time priority where the system allows it, so
    // that other work on the machine does not stretch them; one stretched all the same is
    // measured and left out.
    struct Stall {
        double fromMs;
        double lengthMs;
    };
    std::vector<Stall> stalls;
    constexpr int kStallMs = 15;
    sched_param realtime{};
    realtime.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
    for (int i = 0; i < 10; ++i) {
        const auto from = Clock::now();
        server->freeze();
        std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
        server->thaw();
        stalls.push_back({sink->recordingMsAt(from),
                          std::chrono::duration<double, std::milli>(Clock::now() - from).count()});
        sleepMs(400);
    }
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    const double endMs = sink->nowMs();
    const auto r = sink->finish();
    const double fromMs = toneMs + 500;
    const auto gaps = silentGaps(segment(r, fromMs, endMs), 48000);
    constexpr double kStretchedMs = kStallMs + 5;
    int stretched = 0;
    double longestMs = 0;
    for (const auto& s : stalls) {
        stretched += s.lengthMs > kStretchedMs;
        longestMs = std::max(longestMs, s.lengthMs);
    }
    std::vector<Gap> counted;
    for (const auto& g : gaps) {
        // The recording follows the wall clock to within its own latency; stalls are 400 ms
        // apart, so 150 ms either side finds the one that made a gap.
        const double atMs = fromMs + g.atMs;
        const bool excused = std::any_of(stalls.begin(), stalls.end(), [&](const Stall& s) {
            return s.lengthMs > kStretchedMs && std::abs(atMs - s.fromMs) < 150;
        });
        if (!excused) {
            counted.push_back(g);
        }
    }
    summary("%s, A4 with %zu stalls of %d ms (longest %.1f, %d over %.0f): %zu dropouts, %zu "
            "counted",
            server->name(), stalls.size(), kStallMs, longestMs, stretched, kStretchedMs,
            gaps.size(), counted.size());
    if (stretched > static_cast<int>(stalls.size()) / 2) {
        GTEST_SKIP() << "the machine stretched " << stretched << " of " << stalls.size()
                     << " stalls past " << kStretchedMs << " ms: they show nothing";
    }
    for (const auto& g : counted) {
        ADD_FAILURE() << "the tone broke off for " << g.lengthMs << " ms at " << fromMs + g.atMs
                      << " ms of the recording";
    }
}

// The server dies mid-run and a new one takes its place: the clicks are heard again within
// 2 s, and the start-up report (the failure box) does not come back.
// Milliseconds from `since` until the server lists a stream of the program's that is not
// corked; -1 if none within `limitMs`.
double msUntilTheProgramPlays(const AudioServer& server, Clock::time_point since, int limitMs) {
    for (;;) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
        const std::string inputs = server.pactl({"list", "sink-inputs"});
        if (inputs.find("application.name = \"Ravolin\"") != std::string::npos &&
            inputs.find("Corked: no") != std::string::npos) {
            return ms;
        }
        if (ms > limitMs) {
            return -1;
        }
        sleepMs(20);
    }
}

TEST_P(TimingTest, ServerRestartBringsTheClicksBack) {
    ASSERT_NO_FATAL_FAILURE(launch());
    program->clickStart();
    sleepMs(1500);
    server->kill();
    sleepMs(1500);
    ASSERT_TRUE(server->restart()) << server->name() << " did not start again";
    const auto back = Clock::now();
    // A new monitor recording takes about 2 s to deliver on PulseAudio, so the return is
    // timed by the server's own list of playing streams, and the recording then shows that
    // what plays is the clicks.
    const double streamBackMs = msUntilTheProgramPlays(*server, back, 5000);
    ASSERT_NO_FATAL_FAILURE(record("-after-restart"));
    sleepMs(4000);
    const auto clicks = preciseClicks(sink->finish().samples, 48000);
    int boxes = 0;
    for (const auto& id : program->windowsNamed("Ravolin")) {
        boxes += id != program->window();
    }
    summary("%s restarted: the program's stream played again %.0f ms after it was back; %zu "
            "clicks heard in the 4 s after that",
            server->name(), streamBackMs, clicks.size());
    EXPECT_TRUE(program->process().running()) << "the program is gone";
    ASSERT_GE(streamBackMs, 0) << "no stream of the program's on the server 5 s after it came back";
    EXPECT_LE(streamBackMs, 2000) << "the sound took over 2 s to come back";
    EXPECT_GE(clicks.size(), 4u) << "silence, or only some clicks, after the server came back";
    EXPECT_EQ(boxes, 0) << "a second message box came up";
}

// The server stops answering (SIGSTOP) mid-run: End still leaves within a second.
TEST_P(TimingTest, EndWithTheServerFrozen) {
    ASSERT_NO_FATAL_FAILURE(launch());
    program->clickStart();
    sleepMs(1200);
    server->freeze();
    sleepMs(500);
    const auto clicked = Clock::now();
    program->clickEnd();
    const int code = program->process().wait(std::chrono::milliseconds(3000));
    const double exitS = std::chrono::duration<double>(Clock::now() - clicked).count();
    server->thaw();
    if (code == -1 && program->process().running()) {
        summary("%s frozen: End did not exit within 3 s", server->name());
    } else {
        summary("%s frozen: End exited (code %d) after %.2f s", server->name(), code, exitS);
    }
    EXPECT_EQ(code, 0) << "End did not end the program within 3 s of the click";
    EXPECT_LE(exitS, 1.0) << "End took " << exitS << " s with the audio server frozen";
}

INSTANTIATE_TEST_SUITE_P(Servers, TimingTest,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         serverName);

} // namespace
} // namespace ravolin::e2e
