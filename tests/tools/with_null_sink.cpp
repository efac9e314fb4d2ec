// Runs a command against a private audio server whose only sink is a null sink, then stops the
// server: the same server the tests start (tests/e2e/audio_server.h), for the benches, the soak
// run and a look by hand. Nothing reaches a real sound card or another user's session.
// Usage: with-null-sink [--pipewire] COMMAND...
//   default: PulseAudio; --pipewire: PipeWire with WirePlumber and its PulseAudio service.
// The command gets the server's client environment (PULSE_SERVER, XDG_RUNTIME_DIR, HOME),
// RAVOLIN_TEST_SINK (the null sink's name), RAVOLIN_SERVER_KIND (pulseaudio or pipewire) and
// RAVOLIN_PULSE_PID (the PulseAudio-protocol server's process). It runs as a child, not in
// this process's place, so that the server and its folder go when it ends.

#include "tests/e2e/audio_server.h"
#include "tests/support/process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t forwarded = 0;

void forward(int sig) {
    forwarded = sig;
}

} // namespace

int main(int argc, char** argv) {
    using ravolin::e2e::AudioServer;
    int first = 1;
    auto kind = AudioServer::Kind::PulseAudio;
    if (first < argc && std::strcmp(argv[first], "--pipewire") == 0) {
        kind = AudioServer::Kind::PipeWire;
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: with-null-sink [--pipewire] COMMAND...\n");
        return 2;
    }
    // What plays into the sink is all the sink gets, as on a desktop.
    AudioServer server(kind, AudioServer::Sink::RunOnlyByThePlayers);
    if (!server.ready()) {
        std::fprintf(stderr, "the %s server did not start:\n%s", server.name(),
                     server.log().c_str());
        return 1;
    }
    ravolin::test::Process::Options options;
    options.env = server.clientEnv();
    options.env["RAVOLIN_TEST_SINK"] = AudioServer::kSink;
    options.env["RAVOLIN_SERVER_KIND"] =
        kind == AudioServer::Kind::PulseAudio ? "pulseaudio" : "pipewire";
    options.env["RAVOLIN_PULSE_PID"] = std::to_string(server.frontPid());
    options.inherit = true;
    std::signal(SIGINT, forward);
    std::signal(SIGTERM, forward);
    ravolin::test::Process command(std::vector<std::string>(argv + first, argv + argc), options);
    while (command.running()) {
        if (forwarded != 0) {
            command.signal(forwarded);
            forwarded = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int code = command.wait(std::chrono::milliseconds(0));
    return code < 0 ? 1 : code;
}
