// The real synthesizer rendered offline, through the same send path the port uses.

#include "sound/fluidsynth_port.h"
#include "sound/synthesizer.h"
#include "tests/support/audio_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace ravolin::sound {
namespace {

using engine::ShortMessage;
using namespace ravolin::test;

constexpr double kRate = 48000;
constexpr std::size_t kFrames100Ms = 4800;

std::unique_ptr<Synthesizer> makeSynth() {
    return Synthesizer::createWithFirst(defaultSoundFonts(), {.sampleRateHz = kRate});
}

class SynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        synth = makeSynth();
        ASSERT_TRUE(synth) << "no General MIDI SoundFont could be loaded";
        synth->send(ShortMessage::programChange(1, 20)); // as at start-up
    }

    std::vector<float> click(int key) {
        synth->send(ShortMessage::noteOn(10, key, 127));
        synth->send(ShortMessage::noteOff(10, key));
        auto sound = synth->renderMono(3 * kFrames100Ms);
        synth->renderMono(10 * kFrames100Ms); // let the tail die away
        return sound;
    }

    // The mean frequency of the A4's main reed (the accordion has a second one about 3.6 Hz
    // higher), after 300 ms to settle.
    double toneFrequency(double nearHz = 440) {
        synth->renderMono(3 * kFrames100Ms);
        const auto tone = synth->renderMono(40 * kFrames100Ms);
        return meanFrequencyNear(tone, kRate, nearHz);
    }

    std::unique_ptr<Synthesizer> synth;
};

TEST_F(SynthesizerTest, TheTwoClicksSoundAndAreToldApart) {
    const auto plain = click(37);  // side stick
    const auto accent = click(81); // open triangle
    const double plainDb = toDecibels(rms(std::span(plain).first(kFrames100Ms)));
    const double accentDb = toDecibels(rms(std::span(accent).first(kFrames100Ms)));
    const double plainCentroid = spectralCentroid(std::span(plain).first(kFrames100Ms), kRate);
    const double accentCentroid = spectralCentroid(std::span(accent).first(kFrames100Ms), kRate);
    std::printf("side stick: %.1f dBFS rms, centroid %.0f Hz; triangle: %.1f dBFS rms, "
                "centroid %.0f Hz\n",
                plainDb, plainCentroid, accentDb, accentCentroid);
    EXPECT_GT(plainDb, -40);
    EXPECT_GT(accentDb, -40);
    // The accent must not be the quieter of the two.
    EXPECT_GE(accentDb, plainDb - 1.0);
    EXPECT_GT(accentCentroid, 1.5 * plainCentroid);
}

// A click's note is released as it is sent, so its ringing tail counts as sounding but not
// as held; the tone's note is held until its note off.
TEST_F(SynthesizerTest, OnlyANoteNotYetReleasedCountsAsHeld) {
    synth->send(ShortMessage::noteOn(10, 81, 127));
    synth->send(ShortMessage::noteOff(10, 81));
    synth->renderMono(kFrames100Ms);
    EXPECT_GT(synth->activeVoices(), 0) << "the triangle's tail rings";
    EXPECT_EQ(synth->heldVoices(), 0);

    synth->send(ShortMessage::programChange(2, 23));
    synth->send(ShortMessage::noteOn(2, 69, 127));
    synth->renderMono(kFrames100Ms);
    EXPECT_GT(synth->heldVoices(), 0);
    synth->send(ShortMessage::noteOff(2, 69));
    synth->renderMono(kFrames100Ms);
    EXPECT_EQ(synth->heldVoices(), 0);
    EXPECT_GT(synth->activeVoices(), 0) << "the tone's release and the triangle still sound";
}

TEST_F(SynthesizerTest, ToneIsA4AndNoteOffEndsIt) {
    synth->send(ShortMessage::programChange(1, 23));
    synth->send(ShortMessage::noteOn(1, 69, 127));
    const double hz = toneFrequency();
    std::printf("A4 at no fine tuning: %.3f Hz (%+.2f cents)\n", hz, centsBetween(hz, 440));
    EXPECT_NEAR(centsBetween(hz, 440), 0, 1.5);

    synth->send(ShortMessage::noteOff(1, 69));
    synth->renderMono(10 * kFrames100Ms);
    const auto after = synth->renderMono(kFrames100Ms);
    EXPECT_LT(toDecibels(peak(after)), -80);
}

struct FineTuning {
    const char* caption;
    int msb;
    int lsb;
};

// Each pitch button's four messages, in the order the dialog sends them, one after another in
// one synthesizer with the tone sounding.
TEST_F(SynthesizerTest, FineTuningMovesTheToneByTheValueItMeans) {
    const FineTuning steps[] = {{"+3", 76, 115}, {"+2", 73, 0}, {"+1", 69, 3},  {" 0", 64, 0},
                                {"-1", 60, 53},  {"-2", 58, 0}, {"-3", 56, 100}};
    synth->send(ShortMessage::programChange(1, 23));
    synth->send(ShortMessage::noteOn(1, 69, 127));
    const double base = toneFrequency();
    for (const auto& step : steps) {
        synth->send(ShortMessage::controlChange(1, 100, 1));
        synth->send(ShortMessage::controlChange(1, 101, 0));
        synth->send(ShortMessage::controlChange(1, 6, step.msb));
        synth->send(ShortMessage::controlChange(1, 38, step.lsb));
        const double expectedCents = (step.msb * 128 + step.lsb - 8192) / 8192.0 * 100;
        const double hz = toneFrequency(base * std::exp2(expectedCents / 1200));
        std::printf("%s: %.3f Hz, %+.2f cents (value means %+.2f)\n", step.caption, hz,
                    centsBetween(hz, base), expectedCents);
        EXPECT_NEAR(centsBetween(hz, base), expectedCents, 1.0) << step.caption;
    }
}

// Bytes this process has read so far (read(2) and its kin), from /proc/self/io.
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string field;
    std::uint64_t value = 0;
    while (io >> field >> value) {
        if (field == "rchar:") {
            return value;
        }
    }
    return 0;
}

// The SoundFont's samples load as presets are selected, and a program change is applied on
// the thread that renders: there, reading a preset from disk took 5 to 7 ms, 25 on a busy
// machine, and broke the tuning tone at its start. The programs the port plays are loaded
// with the SoundFont; any other still loads when it is selected, which shows the measure works.
TEST(SynthesizerSampleLoadingTest, TheProgramsThePortPlaysAreReadBeforeAnySoundPlays) {
    const PortSettings port;
    const auto synth = Synthesizer::createWithFirst(defaultSoundFonts(), port.synth);
    ASSERT_TRUE(synth) << "no General MIDI SoundFont could be loaded";
    auto readBySelecting = [&](int program) {
        const auto before = bytesRead();
        synth->send(ShortMessage::programChange(1, program));
        synth->renderMono(64);
        return bytesRead() - before;
    };
    ASSERT_FALSE(port.synth.residentPrograms.empty());
    for (int program : port.synth.residentPrograms) {
        const auto bytes = readBySelecting(program);
        std::printf("program %d selected: %llu bytes read\n", program,
                    static_cast<unsigned long long>(bytes));
        EXPECT_LT(bytes, 4096u) << "program " << program << " was read from the SoundFont";
    }
    constexpr int kViolin = 40;
    const auto violin = readBySelecting(kViolin);
    std::printf("program %d (not resident) selected: %llu bytes read\n", kViolin,
                static_cast<unsigned long long>(violin));
    EXPECT_GT(violin, 100'000u) << "selecting a preset read nothing: the measure shows nothing";
}

} // namespace
} // namespace ravolin::sound
