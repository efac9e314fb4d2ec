// The clicks as the output mixes them, from sounds the synthesizer rendered once, against the
// synthesizer playing the same schedule live; and the timeline with those sounds: each click
// on its exact frame, and what may still change in frames rendered and not yet played.

#include "sound/click_mixer.h"
#include "sound/click_sounds.h"
#include "sound/click_timeline.h"
#include "sound/synthesizer.h"
#include "tests/fakes/case_name.h"
#include "tests/support/audio_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

namespace ravolin::sound {
namespace {

using engine::ShortMessage;
using engine::TickTime;

constexpr double kRate = 48000;
constexpr std::int64_t kBlock = 64; // FluidSynth's
const ShortMessage kAccent = ShortMessage::noteOn(10, 81, 127);
const ShortMessage kPlain = ShortMessage::noteOn(10, 37, 127);

std::unique_ptr<Synthesizer> loadSynthesizer() {
    return Synthesizer::createWithFirst(defaultSoundFonts(), {.sampleRateHz = kRate});
}

ClickSounds renderClicks(Synthesizer& synth) {
    const std::array notes{kAccent, kPlain};
    return ClickSounds::render(synth, notes);
}

class ClickSoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        synth = loadSynthesizer();
        ASSERT_TRUE(synth) << "no General MIDI SoundFont could be loaded";
        clicks = renderClicks(*synth);
    }
    std::unique_ptr<Synthesizer> synth;
    ClickSounds clicks;
};

TEST_F(ClickSoundsTest, EachClickIsItsNoteRenderedOnceToItsEnd) {
    const ClickSound* accent = clicks.find(kAccent);
    const ClickSound* plain = clicks.find(kPlain);
    ASSERT_TRUE(accent && plain);
    EXPECT_EQ(clicks.find(ShortMessage::noteOff(10, 81)), accent) << "its note-off goes with it";
    EXPECT_EQ(clicks.find(ShortMessage::noteOn(10, 38, 127)), nullptr);
    EXPECT_EQ(clicks.find(ShortMessage::noteOn(10, 81, 64)), nullptr) << "another velocity";
    EXPECT_EQ(clicks.find(ShortMessage::programChange(10, 0)), nullptr);
    for (const ClickSound* sound : {accent, plain}) {
        const double ms = static_cast<double>(sound->frames()) / kRate * 1000;
        const double attackMs = static_cast<double>(sound->attackFrames) / kRate * 1000;
        std::printf("key %d: %.0f ms to -120 dBFS, heard %.2f ms after its note-on, exclusive "
                    "class %d\n",
                    sound->noteOn.data1(), ms, attackMs, sound->exclusiveClass);
        EXPECT_GT(ms, 200) << "the tail rings on";
        EXPECT_LT(ms, 10'000);
        EXPECT_LT(attackMs, 10);
    }
    EXPECT_EQ(synth->activeVoices(), 0) << "rendering leaves nothing sounding";
}

// A schedule of clicks on frames where FluidSynth's blocks begin, so that the live synthesizer
// starts each exactly where the mixer does.
struct ScheduleCase {
    const char* name;
    std::vector<ShortMessage> notes; // repeated for `count` clicks
    std::int64_t apartBlocks;
    int count;
};
void PrintTo(const ScheduleCase& row, std::ostream* os) {
    *os << row.name;
}

class MixedLikeLiveTest : public ::testing::TestWithParam<ScheduleCase> {};

// Rendered both ways, the sounds agree but for each click's first block (a voice the live
// synthesizer used before starts with its last gains, for 1.3 ms) and a triangle that the next
// one cuts, which the mixer fades as FluidSynth does. Without that fade the 20 ms catch-up of
// a stall in 2/4 was 39 dB from the live sound, a hard cut 28.
TEST_P(MixedLikeLiveTest, SoundsAsTheSynthesizerPlaysIt) {
    const ScheduleCase& row = GetParam();
    const auto live = loadSynthesizer();
    const auto renderer = loadSynthesizer();
    ASSERT_TRUE(live && renderer);
    const ClickSounds clicks = renderClicks(*renderer);
    std::vector<std::int64_t> starts;
    for (int k = 0; k < row.count; ++k) {
        starts.push_back(k * row.apartBlocks * kBlock);
    }
    const std::int64_t total = starts.back() + static_cast<std::int64_t>(3 * kRate);

    std::vector<float> liveSound(static_cast<std::size_t>(2 * total));
    std::size_t next = 0;
    for (std::int64_t f = 0; f < total; f += kBlock) {
        if (next < starts.size() && starts[next] == f) {
            const ShortMessage note = row.notes[next % row.notes.size()];
            live->send(note);
            live->send(ShortMessage::noteOff(10, note.data1()));
            ++next;
        }
        live->renderInterleaved(std::span(liveSound).subspan(static_cast<std::size_t>(2 * f),
                                                             static_cast<std::size_t>(2 * kBlock)));
    }
    ClickMixer mixer;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        mixer.place(*clicks.find(row.notes[k % row.notes.size()]), starts[k],
                    {static_cast<std::int32_t>(k), 0});
    }
    std::vector<float> mixed(liveSound.size());
    mixer.mix(mixed, 0);

    double worst = 0;
    for (std::int64_t f = 0; f < total; ++f) {
        const bool firstBlock = std::any_of(
            starts.begin(), starts.end(), [&](std::int64_t s) { return f >= s && f < s + kBlock; });
        for (int c = 0; c < 2 && !firstBlock; ++c) {
            const auto i = static_cast<std::size_t>(2 * f + c);
            worst = std::max(worst, static_cast<double>(std::abs(mixed[i] - liveSound[i])));
        }
    }
    const auto level = [](std::span<const float> s) { return test::toDecibels(test::rms(s)); };
    std::printf("%s: largest difference %.1f dBFS; level live %.2f dBFS, mixed %.2f dBFS\n",
                row.name, test::toDecibels(worst), level(liveSound), level(mixed));
    EXPECT_LT(test::toDecibels(worst), -60);
    EXPECT_NEAR(level(mixed), level(liveSound), 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, MixedLikeLiveTest,
    ::testing::Values(
        // About 80 BPM (563 blocks, 750.7 ms) in 4/4.
        ScheduleCase{"EightyIn4", {kAccent, kPlain, kPlain, kPlain}, 563, 20},
        // About 210 BPM (214 blocks, 285.3 ms) in 2/4: each triangle cuts the last.
        ScheduleCase{"TwoTenIn2", {kAccent, kPlain}, 214, 24},
        // A stall's catch-up, a beat every 20 ms (15 blocks), in 2/4 and in 6/4.
        ScheduleCase{"CatchUpIn2", {kAccent, kPlain}, 15, 4},
        ScheduleCase{"CatchUpIn6", {kAccent, kPlain, kPlain, kPlain, kPlain, kPlain}, 15, 6}),
    test::CaseName{});

// The timeline with the sounds, its stream's frame 0 playing at tick 0.
class MixedTimelineTest : public ::testing::Test {
protected:
    static constexpr double kDelayMs = 50;

    void SetUp() override {
        synth = loadSynthesizer();
        ASSERT_TRUE(synth);
        clicks = renderClicks(*synth);
        timeline.setClickSounds(&clicks);
        timeline.startStream({0, 0}, 0);
        timeline.observe({0, 0}, 0);
    }

    // A synthesizer that notes what it is told and sounds 0.5 while a note is on.
    struct QuietSynth final : RenderTarget {
        void apply(ShortMessage m) override {
            applied.push_back(m);
            sounding = m.kind() == engine::message_kind::kNoteOn;
        }
        void render(std::span<float> stereo) override {
            std::fill(stereo.begin(), stereo.end(), sounding ? 0.5f : 0.0f);
            rendered += stereo.size() / 2;
        }
        bool silent() const override { return !sounding; }
        bool sounding = false;
        std::size_t rendered = 0;
        std::vector<ShortMessage> applied;
    };

    // Renders `ms` more, mono.
    void renderMs(double ms) {
        std::vector<float> block(2 * static_cast<std::size_t>(ms * kRate / 1000));
        timeline.render(target, block);
        for (std::size_t i = 0; i < block.size(); i += 2) {
            sound.push_back(block[i]);
        }
    }
    // The sound as it now stands from `frame` on, to what is rendered.
    std::vector<float> remixed(std::int64_t frame) {
        std::vector<float> stereo(
            static_cast<std::size_t>(2 * (timeline.renderedFrames() - frame)));
        timeline.remix(frame, stereo);
        std::vector<float> mono;
        for (std::size_t i = 0; i < stereo.size(); i += 2) {
            mono.push_back(stereo[i]);
        }
        return mono;
    }
    // The first frame at which the sound rises above a twentieth of a click's peak.
    static std::int64_t heardAt(const std::vector<float>& mono) {
        for (std::size_t i = 0; i < mono.size(); ++i) {
            if (std::abs(mono[i]) > 0.004f) {
                return static_cast<std::int64_t>(i);
            }
        }
        return -1;
    }
    static std::int64_t frameOfMs(double ms) { return std::llround(ms * kRate / 1000); }

    std::unique_ptr<Synthesizer> synth;
    ClickSounds clicks;
    ClickTimeline timeline{kDelayMs};
    QuietSynth target;
    std::vector<float> sound;
};

// What is heard of each click, not its sample's silent lead-in, sounds on the frame of its
// due time plus the delay, however the stream's blocks fall: at 80 BPM every interval is the
// beat's 36,000 frames, where FluidSynth's blocks made them alternate 35,968 and 36,032.
TEST_F(MixedTimelineTest, EachClickIsHeardOnTheFrameOfItsDueTime) {
    ClickMixer expected;
    for (int k = 0; k < 8; ++k) {
        const double due = 100.25 + 750 * k;
        const double whole = std::floor(due);
        const TickTime at{static_cast<std::int32_t>(whole), due - whole};
        const ShortMessage note = k % 4 == 0 ? kAccent : kPlain;
        timeline.schedule(note, at);
        timeline.schedule(ShortMessage::noteOff(10, note.data1()), at);
        const ClickSound& s = *clicks.find(note);
        expected.place(s, frameOfMs(due + kDelayMs) - s.attackFrames, at);
    }
    for (int i = 0; i < 700; ++i) {
        renderMs(441 / kRate * 1000); // blocks of an odd size
    }
    EXPECT_TRUE(target.applied.empty()) << "the clicks went to the synthesizer";
    EXPECT_EQ(target.rendered, 0u) << "a silent synthesizer was rendered";
    std::vector<float> stereo(2 * sound.size());
    expected.mix(stereo, 0);
    double worst = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::abs(sound[i] - stereo[2 * i])));
    }
    EXPECT_LT(worst, 1e-6) << "a click off its frame";
}

// A click handed over after its frame was rendered (a run's first beat is due as START is
// pressed) is placed where it belongs if that frame can still change, at the earliest that
// can otherwise; and a click taken back is taken out of those frames, never out of frames that
// have played.
TEST_F(MixedTimelineTest, LateAndCancelledClicksChangeOnlyFramesNotPlayed) {
    renderMs(300);
    timeline.schedule(kPlain, {200, 0}); // heard at 250 ms, rendered already
    const auto late = timeline.changesFrom(target, frameOfMs(240));
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, frameOfMs(250) - clicks.find(kPlain)->attackFrames);
    std::vector<float> alone;
    for (std::size_t i = 0; i < clicks.find(kPlain)->stereo.size(); i += 2) {
        alone.push_back(clicks.find(kPlain)->stereo[i]);
    }
    EXPECT_EQ(heardAt(remixed(frameOfMs(240))) + frameOfMs(240), *late + heardAt(alone))
        << "not in the frames as they now sound";

    const std::vector<float> firstAlone = remixed(frameOfMs(270));
    timeline.schedule(kPlain, {200, 0.5}); // its moment has passed the earliest frame
    const auto atTheEarliest = timeline.changesFrom(target, frameOfMs(270));
    ASSERT_TRUE(atTheEarliest);
    EXPECT_EQ(*atTheEarliest, frameOfMs(270));
    EXPECT_NE(remixed(frameOfMs(270)), firstAlone);

    timeline.cancelFrom({200, 0.25}); // the second goes, the first stays: it is heard
    const auto cancelled = timeline.changesFrom(target, frameOfMs(270));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, frameOfMs(270));
    EXPECT_EQ(remixed(frameOfMs(270)), firstAlone);

    timeline.cancelFrom({0, 0}); // everything: but the first click has begun to play
    EXPECT_FALSE(timeline.changesFrom(target, frameOfMs(280)));
    EXPECT_FALSE(timeline.changesFrom(target, frameOfMs(280))) << "nothing left to change";
}

// A silent synthesizer's first sound (the tuning tone's START) starts at the earliest frame
// that can change, since silence sounds the same whenever it was rendered; once it sounds, a
// message waits for the frames not rendered yet.
TEST_F(MixedTimelineTest, ASilentSynthesizerStartsAtTheEarliestFrame) {
    renderMs(300);
    timeline.send(ShortMessage::noteOn(1, 69, 127));
    const auto from = timeline.changesFrom(target, frameOfMs(220));
    ASSERT_TRUE(from);
    EXPECT_EQ(*from, frameOfMs(220));
    ASSERT_EQ(target.applied.size(), 1u);
    EXPECT_EQ(remixed(frameOfMs(220)).front(), 0.5f) << "rendered again from there";

    timeline.send(ShortMessage::noteOff(1, 69));
    EXPECT_FALSE(timeline.changesFrom(target, frameOfMs(250)));
    EXPECT_EQ(target.applied.size(), 1u);
    renderMs(10);
    EXPECT_EQ(target.applied.size(), 2u) << "at the next frames rendered";
}

} // namespace
} // namespace ravolin::sound
