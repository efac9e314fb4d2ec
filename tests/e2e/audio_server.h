#pragma once

#include "tests/support/process.h"

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ravolin::e2e {

// A private audio server whose only sink is a null sink, on a socket in a fresh folder:
// PulseAudio itself, or PipeWire with its PulseAudio service (the Debian 12 desktop's). The
// program reaches PulseAudio through libpulse and PipeWire through its own API; the recorders
// reach both through libpulse, on the same socket path.
class AudioServer {
public:
    enum class Kind { PulseAudio, PipeWire };
    // PipeWire runs its sink only while something plays into it, and a recorder of its monitor
    // then gets nothing at all: the server plays a stream of zeros for the recorders. A
    // measure of what the program costs the server wants none.
    enum class Sink { KeptRunning, RunOnlyByThePlayers };

    explicit AudioServer(Kind kind = Kind::PulseAudio, Sink sink = Sink::KeptRunning);
    ~AudioServer();
    AudioServer(const AudioServer&) = delete;
    AudioServer& operator=(const AudioServer&) = delete;

    Kind kind() const { return kind_; }
    const char* name() const { return kind_ == Kind::PulseAudio ? "PulseAudio" : "PipeWire"; }
    bool ready() const { return ready_; }
    // SIGKILL to every process of the server; its socket goes with it.
    void kill();
    // A fresh server on the same socket, with the sink loaded again.
    bool restart();
    // The PulseAudio-protocol server alone (PulseAudio, or PipeWire's PulseAudio service)
    // SIGKILLed, and started again on the same socket with the sink loaded again; on PipeWire
    // the daemon and the session manager run on throughout.
    void killFront();
    bool startFront();
    // SIGSTOP and SIGCONT to the server: PulseAudio, or PipeWire's daemon (the program's own
    // output talks to it), its session manager and its PulseAudio service.
    void freeze();
    void thaw();
    // The process PulseAudio-protocol clients talk to (the recorder; the program's fallback
    // output), 0 when none runs.
    pid_t frontPid();
    // The server's own processes: PulseAudio, or PipeWire's daemon, session manager and
    // PulseAudio service (not the bus, nor the stream of zeros).
    std::vector<pid_t> serverPids();
    // What a client needs to find this server.
    std::map<std::string, std::string> clientEnv() const;
    // `pactl` with these arguments, run against this server; what it printed.
    std::string pactl(const std::vector<std::string>& args) const;
    // The server's logs, for a failure message.
    std::string log() const;
    static constexpr const char* kSink = "ravolin_e2e";

private:
    bool start();
    bool startPulseAudio();
    bool startPipeWire();
    bool waitForSocket();
    std::unique_ptr<test::Process> spawnFront();
    bool frontReady(); // the socket answers and the sink is there
    std::size_t frontIndex() const;
    test::Process& front(); // the process whose socket the clients use
    std::vector<test::Process*> serverProcesses();
    void signalServer(int signal);
    std::unique_ptr<test::Process> spawn(std::vector<std::string> argv, const std::string& logName,
                                         bool withBus);

    Kind kind_;
    Sink sink_;
    std::filesystem::path dir_;
    // Ended in reverse order of start: the PulseAudio service before the daemons under it.
    std::vector<std::unique_ptr<test::Process>> processes_;
    bool ready_ = false;
};

// For test names and failure messages.
inline void PrintTo(AudioServer::Kind kind, std::ostream* out) {
    *out << (kind == AudioServer::Kind::PulseAudio ? "PulseAudio" : "PipeWire");
}

} // namespace ravolin::e2e
