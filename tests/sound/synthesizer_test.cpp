// The real synthesizer rendered offline, through the same send path the port uses.

#include "engine/beat_engine.h"
#include "sound/fluidsynth_port.h"
#include "sound/synthesizer.h"
#include "sound/tuning_tone.h"
#include "tests/support/audio_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Selecting a program of the whole SoundFont reads its samples from disk, and a program
// change is applied on the thread that renders: there, reading a preset took 5 to 7 ms, 25 on
// a busy machine, and broke the tuning tone at its start. The programs the port plays are read
// with the SoundFont; a program of the whole set still reads as it is selected, which shows
// the measure works.
TEST(SynthesizerSampleLoadingTest, TheProgramsThePortPlaysAreReadBeforeAnySoundPlays) {
    const PortSettings port;
    const auto synth = Synthesizer::createWithFirst(defaultSoundFonts(), port.synth);
    const auto whole = Synthesizer::createWithFirst(defaultSoundFonts(), {});
    ASSERT_TRUE(synth && whole) << "no General MIDI SoundFont could be loaded";
    auto readBySelecting = [&](Synthesizer& s, int program) {
        const auto before = bytesRead();
        s.send(ShortMessage::programChange(1, program));
        s.renderMono(64);
        return bytesRead() - before;
    };
    ASSERT_FALSE(port.synth.residentPrograms.empty());
    for (int program : port.synth.residentPrograms) {
        const auto bytes = readBySelecting(*synth, program);
        std::printf("program %d selected: %llu bytes read\n", program,
                    static_cast<unsigned long long>(bytes));
        EXPECT_LT(bytes, 4096u) << "program " << program << " was read from the SoundFont";
    }
    constexpr int kViolin = 40;
    const auto violin = readBySelecting(*whole, kViolin);
    std::printf("program %d of the whole SoundFont selected: %llu bytes read\n", kViolin,
                static_cast<unsigned long long>(violin));
    EXPECT_GT(violin, 100'000u) << "selecting a preset read nothing: the measure shows nothing";
}

// What the port plays, rendered from the presets it holds and from the whole SoundFont: the
// same samples, frame for frame. A zone, a global zone's generator or a sample's loop lost or
// moved in taking them out changes the sound.
TEST(HeldPresetsTest, SoundAsTheWholeSoundFontAndHoldNothingElse) {
    SynthesizerSettings held = PortSettings{}.synth;
    SynthesizerSettings whole = held;
    whole.heldPresets.clear();
    const auto a = Synthesizer::createWithFirst(defaultSoundFonts(), held);
    const auto b = Synthesizer::createWithFirst(defaultSoundFonts(), whole);
    ASSERT_TRUE(a && b) << "no General MIDI SoundFont could be loaded";
    for (int key : {engine::kAccentClickNote, engine::kPlainClickNote}) {
        const auto note = ShortMessage::noteOn(engine::kClickChannel, key, engine::kClickVelocity);
        const auto fromHeld = a->renderNote(note);
        const auto fromWhole = b->renderNote(note);
        EXPECT_GT(fromWhole.stereo.size(), 4800u) << "key " << key << " does not sound";
        EXPECT_TRUE(fromHeld.stereo == fromWhole.stereo) << "key " << key << " sounds otherwise";
        EXPECT_EQ(fromHeld.exclusiveClass, fromWhole.exclusiveClass) << "key " << key;
    }
    // The tone and the start-up program through a note's whole life, a fine tuning and a
    // bend included; then the held set's other keys and programs are silent.
    const std::vector<ShortMessage> played{
        ShortMessage::programChange(1, kToneProgram),
        ShortMessage::noteOn(1, kToneNote, 100),
        ShortMessage::controlChange(1, 101, 0),
        ShortMessage::controlChange(1, 100, 1),
        ShortMessage::controlChange(1, 6, 66),
        ShortMessage::controlChange(1, 38, 40),
        ShortMessage::noteOn(2, 60, 100),
        ShortMessage::noteOff(1, kToneNote),
        ShortMessage::noteOff(2, 60),
    };
    a->send(ShortMessage::programChange(2, kStartupProgram));
    b->send(ShortMessage::programChange(2, kStartupProgram));
    for (ShortMessage message : played) {
        a->send(message);
        b->send(message);
        const auto fromHeld = a->renderMono(kFrames100Ms * 3);
        const auto fromWhole = b->renderMono(kFrames100Ms * 3);
        EXPECT_TRUE(fromHeld == fromWhole) << "after message " << std::hex << message.packed;
    }
    for (int i = 0; i < 100 && a->activeVoices() + b->activeVoices() > 0; ++i) {
        a->renderMono(kFrames100Ms);
        b->renderMono(kFrames100Ms);
    }
    constexpr int kViolin = 40;
    constexpr int kBassDrum = 36;
    for (ShortMessage message :
         {ShortMessage::programChange(3, kViolin), ShortMessage::noteOn(3, 60, 100),
          ShortMessage::noteOn(engine::kClickChannel, kBassDrum, 127)}) {
        a->send(message);
        b->send(message);
    }
    EXPECT_GT(b->activeVoices(), 0) << "the whole set plays nothing here";
    EXPECT_EQ(a->activeVoices(), 0) << "more than the held presets is held";
}

// The presets are taken out of a file read from disk: a damaged or foreign one gives nothing
// (and the synthesizer then tries the whole file), never a read outside it.
struct DamageCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
};

std::size_t chunkAt(const std::vector<std::uint8_t>& file, std::string_view id) {
    const auto at = std::search(file.begin(), file.end(), id.begin(), id.end());
    return static_cast<std::size_t>(at - file.begin());
}

void put32At(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

TEST(ExtractPresetsTest, ADamagedFileGivesNothing) {
    const auto soundFont = std::filesystem::path(defaultSoundFonts().front());
    const auto presets = PortSettings{}.synth.heldPresets;
    const auto extracted = extractPresets(soundFont, presets);
    ASSERT_TRUE(extracted) << "the presets could not be taken out of " << soundFont;
    // Taken out of what was taken out, they are the same file.
    const auto path = std::filesystem::temp_directory_path() / "ravolin-held-presets.sf2";
    const auto write = [&](const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    write(*extracted);
    EXPECT_TRUE(extractPresets(path, presets) == extracted) << "a second extraction differs";

    const std::vector<DamageCase> cases{
        {"cut in half", [](auto& f) { f.resize(f.size() / 2); }},
        {"not RIFF", [](auto& f) { f[0] = 'X'; }},
        {"preset data larger than the file",
         [](auto& f) { put32At(f, chunkAt(f, "pdta") - 4, 0x7FFFFFF0u); }},
        {"a chunk of the preset data missing", [](auto& f) { f[chunkAt(f, "imod")] = 'x'; }},
        {"a chunk not of whole records", [](auto& f) { put32At(f, chunkAt(f, "pbag") + 4, 6); }},
        {"a preset's zones past its chunk",
         [](auto& f) {
             const std::size_t phdr = chunkAt(f, "phdr") + 8;
             f[phdr + 24] = 0xFF;
             f[phdr + 25] = 0xFF;
         }},
        {"a sample past the sample data",
         [](auto& f) { put32At(f, chunkAt(f, "shdr") + 8 + 24, 0x0FFFFFFFu); }},
    };
    for (const auto& row : cases) {
        auto bytes = *extracted;
        row.damage(bytes);
        write(bytes);
        EXPECT_FALSE(extractPresets(path, presets)) << row.name;
    }
    const std::vector<HeldPreset> absent{{.bank = 5, .program = 99, .keys = {}}};
    EXPECT_FALSE(extractPresets(soundFont, absent)) << "a file without the presets";
    EXPECT_FALSE(extractPresets("/nonexistent/ravolin.sf2", presets)) << "no file";
    std::filesystem::remove(path);
}

} // namespace
} // namespace ravolin::sound
