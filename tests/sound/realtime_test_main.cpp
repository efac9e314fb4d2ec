// The realtime sound tests' main: a private audio server with a null sink for the whole run,
// PulseAudio or (--pipewire) PipeWire with its PulseAudio service, which the port and the
// recorders of the sink's monitor reach through the environment set here.

#include "sound/process_setup.h"
#include "tests/sound/realtime_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ravolin::sound {
namespace {
e2e::AudioServer* theServer = nullptr;
} // namespace

e2e::AudioServer& realtimeServer() {
    return *theServer;
}

} // namespace ravolin::sound

int main(int argc, char** argv) {
    using ravolin::e2e::AudioServer;
    ravolin::sound::prepareProcess();
    ::testing::InitGoogleTest(&argc, argv);
    auto kind = AudioServer::Kind::PulseAudio;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pipewire") == 0) {
            kind = AudioServer::Kind::PipeWire;
        } else {
            std::fprintf(stderr, "usage: realtime_sound_tests [--pipewire] [gtest options]\n");
            return 2;
        }
    }
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // What the port plays is all the sink gets, as on a desktop.
    AudioServer server(kind, AudioServer::Sink::RunOnlyByThePlayers);
    if (!server.ready()) {
        std::fprintf(stderr, "the %s server did not start:\n%s", server.name(),
                     server.log().c_str());
        return 1;
    }
    for (const auto& [name, value] : server.clientEnv()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    setenv("RAVOLIN_TEST_SINK", AudioServer::kSink, 1);
    ravolin::sound::theServer = &server;
    const int failed = RUN_ALL_TESTS();
    ravolin::sound::theServer = nullptr;
    return failed;
}
