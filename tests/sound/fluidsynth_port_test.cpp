#include "engine/steady_tick_clock.h"
#include "sound/fluidsynth_port.h"
#include "sound/midi_startup.h"
#include "tests/e2e/audio_server.h"
#include "tests/fakes/case_name.h"
#include "tests/fakes/recording_midi_out.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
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

// With PIPEWIRE_REMOTE and PULSE_SERVER pointing nowhere, PipeWire, PulseAudio and JACK all
// fail at once.
PortSettings withoutAudioServer() {
    PortSettings settings;
    settings.audioDrivers = {kPipeWireOutputName, kPulseOutputName, "jack"};
    return settings;
}

struct FailureCase {
    const char* name;
    PortSettings settings;
    // PULSE_SERVER for the test's duration; PIPEWIRE_REMOTE then points nowhere too.
    const char* pulseServer = nullptr;
    // The cause the port gives, for a line beside the failure box.
    std::string says = "";
};
void PrintTo(const FailureCase& row, std::ostream* os) {
    *os << row.name;
}

class PortFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PortFailureTest, FailsOnceQuietlyThenSendsHaveNoEffect) {
    if (GetParam().pulseServer) {
        setenv("PULSE_SERVER", GetParam().pulseServer, 1);
        setenv("PIPEWIRE_REMOTE", "/nonexistent/ravolin-test-pipewire", 1);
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
    EXPECT_EQ(port.failure(), GetParam().says);
    port.send(engine::ShortMessage::noteOn(10, 37, 127));
    port.close();
    port.close();
    unsetenv("PULSE_SERVER");
    unsetenv("PIPEWIRE_REMOTE");
}

fs::path notASoundFont() {
    const fs::path path = fs::temp_directory_path() / "ravolin-not-a-soundfont.sf2";
    std::ofstream(path) << "RIFF but not really a SoundFont";
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PortFailureTest,
    ::testing::Values(
        FailureCase{"MissingSoundFont", withSoundFonts({"/nonexistent/gm.sf2"}), nullptr,
                    "no SoundFont: /nonexistent/gm.sf2 is missing"},
        FailureCase{"NotASoundFont", withSoundFonts({notASoundFont()}), nullptr,
                    "no SoundFont: " + notASoundFont().string() + " is not a SoundFont"},
        FailureCase{"MissingThenAFolder", withSoundFonts({"/nonexistent/gm.sf2", "/tmp"}), nullptr,
                    "no SoundFont: /nonexistent/gm.sf2 is missing; /tmp is not a file"},
        // A name that would flood or drive the terminal is cut and escaped.
        FailureCase{"StrangeName",
                    withSoundFonts({"/nonexistent/" + std::string(200, 'x') + "\x1b[2J.sf2"}),
                    nullptr,
                    "no SoundFont: ..." + std::string(40, 'x') + "\\x1b[2J.sf2 is missing"},
        FailureCase{"NoSoundFontAtAll", withSoundFonts({}), nullptr, "no SoundFont: none to try"},
        FailureCase{"NoAudioServer", withoutAudioServer(), "unix:/nonexistent/ravolin-test",
                    "no sound output: PipeWire did not play; PulseAudio did not play; jack did "
                    "not play"}),
    test::CaseName{});

// A server that takes connections and never answers, as one stopped with SIGSTOP does: a
// socket listening in a fresh folder, never accepting.
class SilentServer {
public:
    SilentServer()
        : path_(fs::temp_directory_path() / ("ravolin-silent-" + std::to_string(getpid()))) {
        fs::remove(path_);
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(fd_, 16) == 0;
    }
    ~SilentServer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fs::remove(path_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool ok() const { return ok_; }
    std::string pulseServer() const { return "unix:" + path_.string(); }

private:
    fs::path path_;
    int fd_ = -1;
    bool ok_ = false;
};

// The port waits out the server's connect limit once, then passes over ALSA, whose default
// device and configuration hook go through the PulseAudio protocol to the same server and
// waited there for half a minute.
TEST(PortNoAnswerTest, AServerThatDoesNotAnswerIsWaitedForOnce) {
    SilentServer server;
    ASSERT_TRUE(server.ok());
    setenv("PULSE_SERVER", server.pulseServer().c_str(), 1);
    setenv("PIPEWIRE_REMOTE", "/nonexistent/ravolin-test-pipewire", 1);
    engine::SteadyTickClock clock;
    FluidSynthPort port(clock);
    int decisions = 0;
    bool decidedOpen = true;
    EXPECT_FALSE(port.open([&](bool opened) {
        ++decisions;
        decidedOpen = opened;
    }));
    EXPECT_EQ(decisions, 1);
    EXPECT_FALSE(decidedOpen);
    EXPECT_EQ(port.failure(), "no sound output: PipeWire did not play; PulseAudio did not answer "
                              "within 1 s; alsa passed over, as it leads into that server; jack "
                              "did not play");
    unsetenv("PULSE_SERVER");
    unsetenv("PIPEWIRE_REMOTE");
}

// Start-up stops waiting for the port after a limit and shows the failure box; an output that
// answers after that must not play. A private PulseAudio, stopped before the open and let go
// on 300 ms later, answers within the port's connect limit.
struct AbandonCase {
    const char* name;
    bool frozenAtFirst;
    bool abandoned;      // what abandon() answers
    std::string failure; // the port's, after open()
    double lookAheadMs;  // what the engine is told
};
void PrintTo(const AbandonCase& row, std::ostream* os) {
    *os << row.name;
}

class PortAbandonTest : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(PortAbandonTest, AnOpenGivenUpStaysClosed) {
    e2e::AudioServer server(e2e::AudioServer::Kind::PulseAudio);
    ASSERT_TRUE(server.ready()) << "PulseAudio did not start";
    setenv("PULSE_SERVER", server.clientEnv().at("PULSE_SERVER").c_str(), 1);
    PortSettings settings;
    settings.audioDrivers = {kPulseOutputName};
    engine::SteadyTickClock clock;
    FluidSynthPort port(clock, settings);
    std::promise<bool> decision;
    auto decided = decision.get_future();
    if (GetParam().frozenAtFirst) {
        server.freeze();
    }
    bool opened = false;
    std::thread opening([&] { opened = port.open([&](bool ok) { decision.set_value(ok); }); });
    if (GetParam().frozenAtFirst) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
        EXPECT_TRUE(decided.get());
    }
    EXPECT_EQ(port.abandon(), GetParam().abandoned);
    if (GetParam().frozenAtFirst) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server.thaw();
    }
    opening.join();
    // On a busy machine the thawed server may answer only after the port's connect limit; the
    // port's own line then says so, and there is no late answer to judge.
    if (port.failure() == "no sound output: PulseAudio did not answer within 1 s") {
        port.close();
        unsetenv("PULSE_SERVER");
        GTEST_SKIP() << "the thawed PulseAudio answered after the port's connect limit";
    }
    EXPECT_EQ(opened, !GetParam().abandoned);
    EXPECT_EQ(port.failure(), GetParam().failure);
    EXPECT_EQ(port.lookAheadMs(), GetParam().lookAheadMs);
    port.close();
    unsetenv("PULSE_SERVER");
}

INSTANTIATE_TEST_SUITE_P(Opens, PortAbandonTest,
                         ::testing::Values(AbandonCase{"GivenUpBeforeItAnswers", true, true,
                                                       "the sound output opened too late", 0},
                                           AbandonCase{"GivenUpAfterItOpened", false, false, "",
                                                       kLookAheadMs}),
                         test::CaseName{});

// A PipeWire daemon of its own, on a socket in a fresh folder, with no session manager: it
// has no audio sink until one is made. Its output goes nowhere: the test judges what the port
// prints.
class BarePipeWire {
public:
    BarePipeWire() : dir_(freshFolder()) {
        // The port, in this process, finds the daemon as its children do.
        setenv("PIPEWIRE_RUNTIME_DIR", dir_.c_str(), 1);
        daemon_ = std::make_unique<test::Process>(std::vector<std::string>{"pipewire"});
        for (int i = 0; i < 200 && daemon_->running() && !running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~BarePipeWire() {
        daemon_.reset();
        unsetenv("PIPEWIRE_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    BarePipeWire(const BarePipeWire&) = delete;
    BarePipeWire& operator=(const BarePipeWire&) = delete;

    bool running() const { return fs::exists(dir_ / "pipewire-0"); }
    // A null sink, as a session manager makes one for a sound card.
    bool addSink() {
        test::Process tool({"pw-cli", "create-node", "adapter",
                            "{ factory.name=support.null-audio-sink node.name=ravolin-bare-sink "
                            "media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"});
        return tool.wait(std::chrono::seconds(10)) == 0;
    }

private:
    static fs::path freshFolder() {
        char name[] = "/tmp/ravolin-bare-pipewire.XXXXXX";
        return mkdtemp(name);
    }

    fs::path dir_;
    std::unique_ptr<test::Process> daemon_;
};

// Where PipeWire runs but has no audio sink (it serves only video, beside PulseAudio), the port
// passes its PipeWire output over, quietly, for the next; with a sink it plays there.
TEST(PipeWireOutputTest, PlaysOnlyWhereTheDaemonHasAnAudioSink) {
    BarePipeWire pipeWire;
    if (!pipeWire.running()) {
        GTEST_SKIP() << "no pipewire daemon could be started here";
    }
    PortSettings settings;
    settings.audioDrivers = {kPipeWireOutputName};
    engine::SteadyTickClock clock;
    {
        FluidSynthPort port(clock, settings);
        StderrCapture capture;
        EXPECT_FALSE(port.open()) << "played to a daemon with no audio sink";
        EXPECT_EQ(capture.finish(), "") << "library log lines reached the terminal";
    }
    ASSERT_TRUE(pipeWire.addSink());
    FluidSynthPort port(clock, settings);
    ASSERT_TRUE(port.open()) << "the daemon has a sink now";
    EXPECT_EQ(port.audioDriver(), kPipeWireOutputName);
    port.send(engine::ShortMessage::noteOn(10, 37, 127));
    port.close();
}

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
