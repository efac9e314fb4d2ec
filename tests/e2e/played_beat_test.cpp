// A beat the program has played is heard, whatever the user does next: Sound OFF, or START (a
// new run) right after a stop's landing beat, pressed 1, 5 and 25 ms after the beat was played.
// The beat is played on the program's 20 ms tick at or after its due time, and its click heard
// a fixed delay D after that due time; at 120 BPM the due times fall on the ticks. The contrast:
// Sound OFF before a beat is played silences it.
//
// Presses go through XTest from this process, timed from the run's first click as it comes in
// (it is due as the run starts, and heard D after); the due times are read back from the
// recording afterwards, so each row prints the press's offset it achieved. A press less than 2 ms
// after the due time may have come before the tick that played the beat (the run's start tick is a
// whole ms, up to 1 ms before the start, and the tick may be up to 1 ms late): a missing click
// there is printed, not failed.

#include "tests/e2e/av_session.h"
#include "tests/e2e/heard.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/verdict.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravolin::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kPeriodMs = 500; // 120 BPM: 25 ticks
// The program's output delay: a click is heard this long after its beat is due.
constexpr double kOutputDelayMs = 50;
constexpr double kPlayedWithinMs = 2;
// A due beat is played on the tick at or after its due time: up to 1 ms after on an idle
// machine (the run's start tick is a whole ms). "After it was played" counts from there.
constexpr double kTickAfterDueMs = 1;
// A click heard within this of where the grid puts it is the beat's.
constexpr double kHeardWithinMs = 4;

enum class Action { SoundOff, Start };

struct Row {
    const char* name;
    Action action;
    double afterPlayedMs; // negative: before the beat is played
    bool heard;
};

const Row kRows[] = {
    {"Sound OFF 1 ms after a beat was played", Action::SoundOff, 1, true},
    {"Sound OFF 5 ms after", Action::SoundOff, 5, true},
    {"Sound OFF 25 ms after", Action::SoundOff, 25, true},
    {"START 1 ms after a stop's landing beat was played", Action::Start, 1, true},
    {"START 5 ms after", Action::Start, 5, true},
    {"START 25 ms after", Action::Start, 25, true},
    {"Sound OFF 30 ms before a beat is played", Action::SoundOff, -30, false},
};

std::string serverName(const ::testing::TestParamInfo<AudioServer::Kind>& info) {
    return info.param == AudioServer::Kind::PulseAudio ? "PulseAudio" : "PipeWire";
}

struct Played {
    const Row* row;
    Clock::time_point start; // the run's START
    Clock::time_point press; // the row's press
    int beat;                // the beat it is about, counted from the run's first
    Clock::time_point end;
};

class PlayedBeatTest : public ::testing::TestWithParam<AudioServer::Kind> {
protected:
    std::unique_ptr<AvSession> session;
};

TEST_P(PlayedBeatTest, APlayedBeatsClickIsHeard) {
    session = std::make_unique<AvSession>(GetParam(), false);
    ASSERT_EQ(session->failure(), "");
    ASSERT_TRUE(session->monitor().calibrate()) << "the reference player did not play";
    FakeInput& input = session->input();
    session->enterBeatAndTempo("4", "120");
    sleepMs(100);
    // The run's first click, heard as the recording comes in: it is due as the run starts.
    const auto firstDue = [&](std::size_t fromFrame, Clock::time_point until) {
        std::optional<Clock::time_point> heard;
        while (!heard && Clock::now() < until) {
            sleepMs(10);
            heard = session->monitor().firstClickSince(fromFrame);
        }
        return heard ? std::optional(*heard - ms(kOutputDelayMs)) : std::nullopt;
    };
    std::vector<Played> played;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        if (played.size() == 1) {
            session->watchHoldUps(); // the program has played: its refill thread is up
        }
        Played p{&row, {}, {}, 0, {}};
        const std::size_t fromFrame = session->monitor().frames();
        if (row.action == Action::SoundOff) {
            // A run from the beat the ball rests on; the row's beat is its third.
            p.start = session->clickStartAt(Clock::now() + 250ms);
            p.beat = 2;
            const auto due = firstDue(fromFrame, p.start + 500ms);
            ASSERT_TRUE(due) << "the run's first click was not heard";
            const auto beat = *due + ms(p.beat * kPeriodMs);
            p.press = session->clickSoundOffAt(beat + ms(kTickAfterDueMs + row.afterPlayedMs));
            session->clickSoundOnAt(beat + ms(0.5 * kPeriodMs));
            // STOP in the flight to the bar's next downbeat.
            session->clickStartAt(beat + ms(1.5 * kPeriodMs));
            p.end = beat + ms(2 * kPeriodMs + 300);
        } else {
            // A run from the bar's last beat, stopped in its first flight: it lands on the
            // downbeat, and START starts a new run after that.
            std::this_thread::sleep_for(200ms);
            p.start = input.key("a");
            p.beat = 1;
            const auto due = firstDue(fromFrame, p.start + 400ms);
            ASSERT_TRUE(due) << "the run's first click was not heard";
            input.keyAt("space", *due + ms(0.5 * kPeriodMs));
            const auto beat = *due + ms(p.beat * kPeriodMs);
            p.press = input.keyAt("a", beat + ms(kTickAfterDueMs + row.afterPlayedMs));
            input.keyAt("space", p.press + ms(0.5 * kPeriodMs));
            p.end = p.press + ms(kPeriodMs + 300);
        }
        std::this_thread::sleep_until(p.end + 400ms);
        played.push_back(p);
    }
    const auto& samples = session->monitor().finish();
    summary("%s", session->monitor().describe().c_str());
    const std::string stem = std::string("PlayedBeat.") + session->server().name();
    test::writeWav(artifactDir() / (stem + ".wav"), samples, SinkMonitor::kRateHz);
    const auto clicks = preciseClicks(samples, SinkMonitor::kRateHz);
    for (const auto& p : played) {
        SCOPED_TRACE(p.row->name);
        const double startMs = msOf(p.start);
        std::vector<test::Click> run;
        for (const auto& c : clicks) {
            const double at = msOf(session->monitor().playedAtMs(c.atMs));
            if (at > startMs && at < msOf(p.end)) {
                run.push_back(c);
            }
        }
        ASSERT_FALSE(run.empty()) << "nothing heard";
        const auto heardMs = [&](const test::Click& c) {
            return msOf(session->monitor().playedAtMs(c.atMs));
        };
        // The due grid from the run's first click, which is due as it starts.
        const double due = heardMs(run.front()) - kOutputDelayMs + p.beat * kPeriodMs;
        const double pressAfterDue = msOf(p.press) - due;
        std::string heardAt;
        bool heard = false;
        for (const auto& c : run) {
            const double off = heardMs(c) - due - kOutputDelayMs;
            const bool ringing =
                ringAfterOnsetDb(samples, SinkMonitor::kRateHz, c.atMs) >= kTriangleRingDb;
            char one[32];
            std::snprintf(one, sizeof one, " %+.1f%s", off, ringing ? " (rings)" : "");
            heardAt += one;
            // After START the new run's first beat follows the landing by a few ms; the
            // landing, a downbeat, is told by its triangle's ring.
            if (p.row->action == Action::SoundOff) {
                heard = heard || std::abs(off) <= kHeardWithinMs;
            } else {
                heard =
                    heard ||
                    (off >= -kHeardWithinMs &&
                     off <= p.row->afterPlayedMs + 2 * kTickAfterDueMs + kHeardWithinMs && ringing);
            }
        }
        summary("%s, %s: pressed %+.1f ms after the beat was due; %s (clicks heard, ms from "
                "where it is heard:%s)",
                session->server().name(), p.row->name, pressAfterDue,
                heard ? "its click heard" : "its click not heard", heardAt.c_str());
        const std::string early = "pressed within " +
                                  std::to_string(static_cast<int>(kPlayedWithinMs)) +
                                  " ms of the due time: maybe before the tick that plays it";
        // The beat is played by the engine's tick on the program's UI thread: held up from the
        // due time to past the press, the tick may not have come before the press did.
        const double heldMs = session->pictureHeldUpMs(atMs(due), p.press + 5ms);
        char tickLate[120];
        std::snprintf(tickLate, sizeof tickLate,
                      "the UI thread or the display held up %.0f ms as the beat was due: its tick "
                      "may have come after the press",
                      heldMs);
        if (!test::Verdict()
                 .printedOnlyIf(p.row->heard && !heard && pressAfterDue < kPlayedWithinMs, early)
                 .printedOnlyIf(p.row->heard && !heard && heldMs >= pressAfterDue - kTickAfterDueMs,
                                tickLate)
                 .judged()) {
            continue;
        }
        EXPECT_EQ(heard, p.row->heard)
            << (p.row->heard ? "a played beat's click was not heard"
                             : "a beat silenced before it was played was heard")
            << " (pressed " << pressAfterDue << " ms after it was due)";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PlayedBeatTest,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         serverName);

} // namespace
} // namespace ravolin::e2e
