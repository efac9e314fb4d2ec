// The JACK MIDI tests' main: one private server for the whole run, jackd on its dummy backend
// (48 kHz, 256-frame periods) or, with --pipewire (run under pw-jack), a private PipeWire whose
// graph runs 256-frame cycles. This process's clients find it through the environment set here.

#include "sound/process_setup.h"
#include "tests/e2e/audio_server.h"
#include "tests/sound/jack_backend.h"
#include "tests/support/jack_server.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

namespace ravolin::sound {
namespace {

// The process id in the server's name keeps two test runs on one machine apart.
class JackdBackend final : public JackBackend {
public:
    JackdBackend() : server_("ravolin-test-" + std::to_string(::getpid())) {}
    // A server that still lets a client in is kept, so tests can call this before each case; one
    // is started only when the probe fails, as after kill().
    bool ensureRunning() override { return probe() || server_.start(); }
    void kill() override { server_.kill(); }
    void freeze() override { server_.freeze(); }
    void thaw() override { server_.thaw(); }
    std::string log() const override { return server_.log(); }

private:
    test::JackServer server_;
};

class PipeWireBackend final : public JackBackend {
public:
    // The environment must be set before this process opens its first JACK client, so main builds
    // the backend ahead of RUN_ALL_TESTS().
    PipeWireBackend() : server_(e2e::AudioServer::Kind::PipeWire) {
        for (const auto& [name, value] : server_.clientEnv()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::setenv("PIPEWIRE_LATENCY", "256/48000", 1);
    }
    bool ensureRunning() override {
        if (!server_.ready() && !server_.restart()) {
            return false;
        }
        // A ready server may not yet let a JACK client in, so this tries up to 100 times, 50 ms
        // apart: 5 s of sleeping at most, plus the probes' own time.
        for (int i = 0; i < 100 && !probe(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return probe();
    }
    void kill() override { server_.kill(); }
    void freeze() override { server_.freeze(); }
    void thaw() override { server_.thaw(); }
    std::string log() const override { return server_.log(); }

private:
    e2e::AudioServer server_;
};

// Null until main fills it, and still null when tests are only listed; backend() dereferences it
// unchecked, so call that from running tests, not from static initializers.
std::unique_ptr<JackBackend> theBackend;

void quiet(const char*) {}

} // namespace

bool JackBackend::probe() const {
    // These handlers are process-wide and stay in place after the probe returns.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    // JackNoStartServer makes a missing server a plain failure; without it libjack could start one
    // itself, and the NoServer case would find a server after its kill().
    jack_client_t* client = jack_client_open("probe", JackNoStartServer, &status);
    if (client) {
        jack_client_close(client);
    }
    return client != nullptr;
}

JackBackend& backend() {
    return *theBackend;
}

} // namespace ravolin::sound

int main(int argc, char** argv) {
    ravolin::sound::prepareProcess();
    ::testing::InitGoogleTest(&argc, argv);
    bool pipewire = false;
    // InitGoogleTest has already taken its own flags out of argv, so whatever remains must be
    // --pipewire.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pipewire") == 0) {
            pipewire = true;
        } else {
            std::fprintf(stderr, "usage: jack_midi_tests [--pipewire] [gtest options]\n");
            return 2;
        }
    }
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (pipewire) {
        ravolin::sound::theBackend = std::make_unique<ravolin::sound::PipeWireBackend>();
    } else {
        ravolin::sound::theBackend = std::make_unique<ravolin::sound::JackdBackend>();
    }
    const int result = RUN_ALL_TESTS();
    // Destroys the backend while main still runs, not during static destruction.
    ravolin::sound::theBackend.reset();
    return result;
}
