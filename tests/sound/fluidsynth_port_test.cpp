#include "engine/steady_tick_clock.h"
#include "sound/fluidsynth_port.h"
#include "sound/midi_startup.h"
#include "tests/fakes/case_name.h"
#include "tests/fakes/recording_midi_out.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace ravolin::sound {
namespace {

namespace fs = std::filesystem;

// Captures what the process writes to its standard error while in scope.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    std::string finish() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            text.push_back(static_cast<char>(c));
        }
        std::fclose(file_);
        return text;
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

PortSettings withSoundFonts(std::vector<fs::path> soundFonts) {
    PortSettings settings;
    settings.soundFonts = std::move(soundFonts);
    return settings;
}

// With PULSE_SERVER pointing nowhere, PulseAudio and JACK both fail at once.
PortSettings withoutAudioServer() {
    PortSettings settings;
    settings.audioDrivers = {"pulseaudio", "jack"};
    return settings;
}

struct FailureCase {
    const char* name;
    PortSettings settings;
    const char* pulseServer = nullptr; // set for the test's duration
};
void PrintTo(const FailureCase& row, std::ostream* os) {
    *os << row.name;
}

class PortFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PortFailureTest, FailsOnceQuietlyThenSendsHaveNoEffect) {
    if (GetParam().pulseServer) {
        setenv("PULSE_SERVER", GetParam().pulseServer, 1);
    }
    engine::SteadyTickClock clock;
    FluidSynthPort port(clock, GetParam().settings);
    int failures = 0;
    StderrCapture capture;
    const bool opened = openMidiOutput(port, [&] { ++failures; });
    const std::string printed = capture.finish();
    EXPECT_FALSE(opened);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(printed, "") << "library log lines reached the terminal";
    EXPECT_EQ(port.audioDriver(), "");
    port.send(engine::ShortMessage::noteOn(10, 37, 127));
    port.close();
    port.close();
    unsetenv("PULSE_SERVER");
}

fs::path notASoundFont() {
    const fs::path path = fs::temp_directory_path() / "ravolin-not-a-soundfont.sf2";
    std::ofstream(path) << "RIFF but not really a SoundFont";
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PortFailureTest,
    ::testing::Values(FailureCase{"MissingSoundFont", withSoundFonts({"/nonexistent/gm.sf2"})},
                      FailureCase{"NotASoundFont", withSoundFonts({notASoundFont()})},
                      FailureCase{"NoSoundFontAtAll", withSoundFonts({})},
                      FailureCase{"NoAudioServer", withoutAudioServer(),
                                  "unix:/nonexistent/ravolin-test"}),
    test::CaseName{});

TEST(MidiStartupTest, ReportsBeforeTheStartupProgramChange) {
    test::RecordingMidiOut port;
    port.opensSucceed = false;
    std::vector<std::string> events;
    openMidiOutput(port, [&] {
        events.push_back("failure shown, " + std::to_string(port.droppedSends) + " sent");
    });
    EXPECT_EQ(events, (std::vector<std::string>{"failure shown, 0 sent"}));
    EXPECT_EQ(port.droppedSends, 1); // the program change, sent into a closed port

    test::RecordingMidiOut good;
    good.isOpen = false;
    EXPECT_TRUE(openMidiOutput(good, [] { FAIL(); }));
    EXPECT_EQ(good.packed(), (std::vector<std::uint32_t>{0x14C0}));
}

} // namespace
} // namespace ravolin::sound
