// The stream core that every output calls, against a fake server and a manual clock: a server
// that keeps a deep buffer of what it was given, plays it at the clock's pace, says which frame
// plays, and takes frames written again where they stand, refusing any it has played.

#include "sound/click_sounds.h"
#include "sound/click_timeline.h"
#include "sound/stream_core.h"
#include "sound/synthesizer.h"
#include "tests/fakes/manual_tick_clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace ravolin::sound {
namespace {

using engine::ShortMessage;
using engine::TickTime;

constexpr double kRate = 48000;
constexpr double kDelayMs = 50;
const ShortMessage kPlain = ShortMessage::noteOn(10, 37, 127);

// A synthesizer that stays silent: only clicks sound.
struct SilentSynth final : RenderTarget {
    void apply(ShortMessage) override {}
    void render(std::span<float> stereo) override { std::fill(stereo.begin(), stereo.end(), 0.0f); }
    bool silent() const override { return true; }
};

// A server with a deep buffer: it asks for what it misses, a request at a time, plays frame f
// at ms f / rate of the clock, and takes rewrites of frames it holds; what it played is kept.
// As the output does, at each request it first writes again what changed, then fills on.
class FakeServer {
public:
    FakeServer(StreamCore& core, test::ManualTickClock& clock, double bufferMs, double requestMs,
               double marginMs)
        : core_(core), clock_(clock), bufferFrames_(frames(bufferMs)),
          requestFrames_(frames(requestMs)), marginMs_(marginMs) {
        core_.setWaker([this] { ++wakes_; });
        core_.setRewrites(true);
        core_.setStreaming(true);
        core_.streamStarted(bufferMs);
    }
    static std::int64_t frames(double ms) { return std::llround(ms * kRate / 1000); }

    // The clock moves on a ms at a time: the server plays, asks, reports; a wake is served.
    void runFor(int ms) {
        for (int i = 0; i < ms; ++i) {
            clock_.advance(1);
            const std::int64_t playing = frames(clock_.nowMs() - startMs_);
            while (playedUpTo_ < playing && !held_.empty()) {
                played_.push_back(held_[0]);
                held_.pop_front();
                held_.pop_front();
                ++playedUpTo_;
            }
            if (core_.reportWanted()) {
                core_.streamPlaying(static_cast<double>(playing));
            }
            const std::int64_t queued = static_cast<std::int64_t>(held_.size() / 2);
            if (queued <= bufferFrames_ - requestFrames_) {
                serveWake();
                std::vector<float> block(static_cast<std::size_t>(2 * (bufferFrames_ - queued)));
                core_.fill(block);
                held_.insert(held_.end(), block.begin(), block.end());
            }
            if (wakes_ > 0) {
                wakes_ = 0;
                serveWake();
            }
        }
    }
    void serveWake() {
        std::vector<float> frames;
        const auto from = core_.rewrite(marginMs_, frames);
        if (!from) {
            return;
        }
        ++rewrites;
        ASSERT_GE(*from, playedUpTo_) << "a rewrite of frames played already";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            held_[static_cast<std::size_t>(2 * (*from - playedUpTo_)) + i] = frames[i];
        }
    }
    const std::vector<float>& played() const { return played_; }
    int rewrites = 0;

private:
    StreamCore& core_;
    test::ManualTickClock& clock_;
    std::int64_t bufferFrames_;
    std::int64_t requestFrames_;
    double marginMs_;
    int wakes_ = 0;
    double startMs_ = static_cast<double>(clock_.nowMs());
    std::deque<float> held_; // interleaved, from playedUpTo_ on
    std::int64_t playedUpTo_ = 0;
    std::vector<float> played_; // left channel
};

class StreamCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        synth = Synthesizer::createWithFirst(defaultSoundFonts(), {.sampleRateHz = kRate});
        ASSERT_TRUE(synth);
        const std::array notes{kPlain};
        clicks = ClickSounds::render(*synth, notes);
        timeline.setClickSounds(&clicks);
    }
    // A moment `ms` after the stream began.
    static TickTime tickAt(double ms) {
        const double whole = std::floor(ms);
        return {static_cast<std::int32_t>(kStartMs) + static_cast<std::int32_t>(whole), ms - whole};
    }
    void schedule(double dueMs) {
        timeline.schedule(kPlain, tickAt(dueMs));
        timeline.schedule(ShortMessage::noteOff(10, 37), tickAt(dueMs));
        core.wake();
    }
    // The click due at `dueMs`, as it should be heard: placed so that what is heard of it
    // comes on the frame of its due time plus the delay.
    void expect(ClickMixer& mixer, double dueMs) const {
        const ClickSound& sound = *clicks.find(kPlain);
        mixer.place(sound, FakeServer::frames(dueMs + kDelayMs) - sound.attackFrames,
                    tickAt(dueMs));
    }
    // The largest difference between what was played and what should have been.
    static double worstAgainst(const FakeServer& server, const ClickMixer& expected) {
        const auto& played = server.played();
        std::vector<float> stereo(2 * played.size());
        expected.mix(stereo, 0);
        double worst = 0;
        for (std::size_t f = 0; f < played.size(); ++f) {
            worst = std::max(worst, static_cast<double>(std::abs(played[f] - stereo[2 * f])));
        }
        return worst;
    }

    static constexpr std::uint32_t kStartMs = 1000;
    std::unique_ptr<Synthesizer> synth;
    ClickSounds clicks;
    test::ManualTickClock clock{kStartMs};
    ClickTimeline timeline{kDelayMs, {.nominalRateHz = kRate}};
    SilentSynth silentSynth;
    StreamCore core{clock, timeline, silentSynth, {.rateHz = kRate, .idleMs = 3000}};
};

// Handed over further ahead than the buffer is deep, a click is placed as its frame is filled;
// handed over for now (a run's first beat) it is written again into frames the server holds.
// Either way it lands on the frame of its due time, and only the change rewrites.
TEST_F(StreamCoreTest, ClicksLandOnTheFrameOfTheirDueTimeAheadOrForNow) {
    FakeServer server(core, clock, 150, 25, 10);
    server.runFor(1000);
    schedule(1300); // ahead of the buffer's 150 ms
    server.runFor(100);
    EXPECT_EQ(server.rewrites, 0) << "a click handed over ahead rewrote";
    schedule(1100); // due now: its frame, 50 ms on, was filled already
    server.runFor(600);
    EXPECT_EQ(server.rewrites, 1);
    ClickMixer expected;
    expect(expected, 1100);
    expect(expected, 1300);
    EXPECT_LT(worstAgainst(server, expected), 1e-6) << "a click off its frame";
}

// A click for now handed over just before the server asks for more (the fill comes before the
// wake is served) goes into what the server holds as well, not at the start of the new block:
// tried at every ms of the request's 25.
TEST_F(StreamCoreTest, AClickForNowLandsOnItsFrameWhereverTheNextRequestFalls) {
    FakeServer server(core, clock, 150, 25, 10);
    server.runFor(1000);
    ClickMixer expected;
    for (int phase = 0; phase < 25; ++phase) {
        const double due = 1000 + 201 * phase;
        server.runFor(static_cast<int>(kStartMs + due) - clock.nowMs());
        schedule(due); // due now
        expect(expected, due);
    }
    server.runFor(600);
    EXPECT_LT(worstAgainst(server, expected), 1e-6) << "a click off its frame";
}

// Likewise a cancel that comes just before a request takes its click out of what the server
// holds, not only from the new block on.
TEST_F(StreamCoreTest, ACancelTakesOutItsClickWhereverTheNextRequestFalls) {
    FakeServer server(core, clock, 150, 25, 10);
    server.runFor(1000);
    for (int phase = 0; phase < 25; ++phase) {
        const double due = 1100 + 401 * phase;
        server.runFor(static_cast<int>(kStartMs + due - 100) - clock.nowMs());
        schedule(due);     // heard 150 ms on: at the end of what the server holds
        server.runFor(40); // written by now
        timeline.cancelFrom(tickAt(due));
        core.wake();
    }
    server.runFor(600);
    EXPECT_LT(worstAgainst(server, ClickMixer{}), 1e-6) << "a cancelled click sounded";
}

// A cancel takes out what the server holds and has not played, from the earliest frame that can
// still change, and never touches what has played: a click already sounding rings out.
TEST_F(StreamCoreTest, ACancelRewritesWhatHasNotPlayedAndNeverWhatHas) {
    FakeServer server(core, clock, 150, 25, 10);
    server.runFor(1000);
    schedule(1100);     // heard at 1150, filled by 1000 + 150
    schedule(1400);     // heard at 1450
    server.runFor(180); // 1180: the first sounds, the second is in the buffer
    timeline.cancelFrom(tickAt(1100));
    core.wake();
    server.runFor(20);
    EXPECT_EQ(server.rewrites, 1);
    timeline.cancelFrom(tickAt(1100)); // again: nothing more to take out
    core.wake();
    server.runFor(600);
    EXPECT_EQ(server.rewrites, 1);
    ClickMixer expected;
    expect(expected, 1100); // played before the cancel came, whole
    EXPECT_LT(worstAgainst(server, expected), 1e-6);
}

// Silent for idleMs the stream may stop asking; a stream that does not ask is woken by the next
// click, whether or not its output rewrites, and the count of silence starts anew.
TEST_F(StreamCoreTest, SilenceLetsTheStreamIdleAndTheNextClickWakesIt) {
    int wakes = 0;
    core.setWaker([&] { ++wakes; });
    core.setRewrites(false);
    core.setStreaming(true);
    core.streamStarted(20);
    std::vector<float> block(2 * 480);
    for (int ms = 0; ms < 2990; ms += 10) {
        core.fill(block);
    }
    EXPECT_FALSE(core.idleDue());
    core.fill(block);
    EXPECT_TRUE(core.idleDue());
    schedule(100);
    EXPECT_EQ(wakes, 0) << "a stream that asks is not woken by an output that cannot rewrite";
    core.setStreaming(false); // the output corks it
    schedule(200);
    EXPECT_EQ(wakes, 1);
    core.playsOn();
    EXPECT_FALSE(core.idleDue());
    EXPECT_FALSE(core.silent()) << "clicks are queued";
}

} // namespace
} // namespace ravolin::sound
