/*
 * Runs a private PulseAudio or PipeWire server in a temporary folder and hands out the environment
 * that leads clients to it. Starting spawns the processes in a fixed order, waits for the
 * PulseAudio socket and then sees to the null sink; ready_ keeps the outcome. The position of each
 * process in processes_ has a meaning that replacing, freezing and signalling rely on. Tests can
 * take down and bring back the whole server, or only the front that speaks the PulseAudio
 * protocol, at the same address.
 */
#include "tests/e2e/audio_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace ravolin::e2e {
namespace fs = std::filesystem;
namespace {

// A suite killed outright (a CI timeout) runs no destructors: the server goes with it
// instead of staying on the machine.
std::vector<std::string> goingWithTheSuite() {
    // The parent-death signal stays in force when setpriv turns into the server. The "--" keeps
    // the server's own options from being read as setpriv's.
    return {"setpriv", "--pdeathsig", "KILL", "--"};
}

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

AudioServer::AudioServer(Kind kind, Sink sink) : kind_(kind), sink_(sink) {
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/ravolin-e2e-audio.XXXXXX";
    dir_ = mkdtemp(name);
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "home");
    // A runtime folder is meant for its owner alone, which is mode 0700.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    ready_ = start();
}

AudioServer::~AudioServer() {
    // A stopped process acts on an ordinary termination signal only once it is continued.
    thaw();
    // Newest first, so that clients go before the servers they are connected to.
    while (!processes_.empty()) {
        processes_.pop_back();
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

// Covers the home folder too, so a client does not pick up the user's own sound settings.
std::map<std::string, std::string> AudioServer::clientEnv() const {
    return {{"PULSE_SERVER", "unix:" + (dir_ / "run/pulse/native").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"HOME", (dir_ / "home").string()}};
}

std::string AudioServer::pactl(const std::vector<std::string>& args) const {
    // Going through env sets the address for pactl alone and leaves the environment of the test
    // program as it is.
    std::vector<std::string> argv{"env", "PULSE_SERVER=" + clientEnv().at("PULSE_SERVER"), "pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::capture(argv);
}

std::unique_ptr<test::Process> AudioServer::spawn(std::vector<std::string> argv,
                                                  const std::string& logName, bool withBus) {
    test::Process::Options options;
    options.env = clientEnv();
    // That address is for clients of the server; what is started here finds its place through
    // XDG_RUNTIME_DIR.
    options.env.erase("PULSE_SERVER");
    if (withBus) {
        options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "run/bus").string();
    }
    // Appended, so a restart keeps the log of the server that was killed.
    options.output = (dir_ / logName).string();
    options.append = true;
    options.prefix = goingWithTheSuite();
    return std::make_unique<test::Process>(std::move(argv), options);
}

// Waits up to about 5 s, 200 rounds of 25 ms. It sees only that the path exists, not that anyone
// answers there yet.
bool AudioServer::waitForSocket() {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(dir_ / "run/pulse/native")) {
            return true;
        }
        pause(25);
    }
    return false;
}

std::unique_ptr<test::Process> AudioServer::spawnFront() {
    if (kind_ == Kind::PulseAudio) {
        // With -n no default script is loaded, so the server has just the two modules named here.
        // It stays in the foreground, as the process that was spawned, and does not leave when its
        // last client does.
        return spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                      "--use-pid-file=no", "-L",
                      std::string("module-null-sink sink_name=") + kSink + " rate=48000 channels=2",
                      "-L", "module-native-protocol-unix"},
                     "pulse.log", false);
    }
    return spawn({"pipewire-pulse"}, "pipewire-pulse.log", true);
}

bool AudioServer::frontReady() {
    if (!waitForSocket()) {
        return false;
    }
    if (kind_ == Kind::PulseAudio) {
        // The sink came with the command line, so all that is left is a moment between the socket
        // appearing and its first use.
        pause(100);
        return true;
    }
    // PipeWire's PulseAudio service owns the null sink it loads.
    for (int i = 0; i < 100; ++i) {
        // On success pactl prints the number of the new module, so empty output means that the
        // service is not answering yet and the call is tried again.
        if (pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSink,
                   "rate=48000", "channels=2"})
                .empty()) {
            pause(50);
            continue;
        }
        pactl({"set-default-sink", kSink});
        if (sink_ == Sink::RunOnlyByThePlayers) {
            return true;
        }
        // A stream of zeros keeps the recording on the wall clock and adds nothing to what
        // the program plays.
        test::Process::Options keeper;
        // This one is a client, so it keeps the PULSE_SERVER that spawn takes out.
        keeper.env = clientEnv();
        keeper.prefix = goingWithTheSuite();
        auto zeros = std::make_unique<test::Process>(
            std::vector<std::string>{"pacat", "--playback", "--raw", "--format=s16le",
                                     "--rate=48000", "--channels=2", "--latency-msec=100",
                                     std::string("--device=") + kSink, "/dev/zero"},
            keeper);
        // On a first start processes_ holds four entries, so the stream is added as the fifth, at
        // index 4. After startFront the old stream is still in that place and is replaced, which
        // keeps the positions steady.
        if (processes_.size() > frontIndex() + 1) {
            processes_[frontIndex() + 1] = std::move(zeros); // the one of a killed service
        } else {
            processes_.push_back(std::move(zeros));
        }
        pause(200);
        return true;
    }
    return false;
}

bool AudioServer::startPulseAudio() {
    processes_.push_back(spawnFront());
    return frontReady();
}

bool AudioServer::startPipeWire() {
    // WirePlumber needs a session bus; a private one keeps the machine's own out of it.
    std::error_code ignored;
    // kill() leaves this socket in place, and the loop below would take it for the new bus.
    fs::remove(dir_ / "run/bus", ignored);
    processes_.push_back(
        spawn({"dbus-daemon", "--session", "--address=unix:path=" + (dir_ / "run/bus").string(),
               "--nofork", "--nopidfile"},
              "dbus.log", false));
    for (int i = 0; i < 100 && !fs::exists(dir_ / "run/bus"); ++i) {
        pause(20);
    }
    // The order sets the positions: bus 0, pipewire 1, wireplumber 2, PulseAudio service 3.
    // frontIndex and serverProcesses count on it.
    processes_.push_back(spawn({"pipewire"}, "pipewire.log", true));
    processes_.push_back(spawn({"wireplumber"}, "wireplumber.log", true));
    processes_.push_back(spawnFront());
    return frontReady();
}

bool AudioServer::start() {
    return kind_ == Kind::PulseAudio ? startPulseAudio() : startPipeWire();
}

std::size_t AudioServer::frontIndex() const {
    // PulseAudio is one process; PipeWire's PulseAudio service is the fourth started.
    return kind_ == Kind::PulseAudio ? 0 : 3;
}

test::Process& AudioServer::front() {
    return *processes_.at(frontIndex());
}

void AudioServer::kill() {
    thaw();
    for (auto& p : processes_) {
        p->signal(SIGKILL);
    }
    // All are signalled before any is waited for, so none lives on while another is being waited
    // out.
    for (auto& p : processes_) {
        p->wait(std::chrono::milliseconds(2000));
    }
    processes_.clear();
    std::error_code ignored;
    // A killed server cannot remove its socket, and waitForSocket would accept the old one at
    // once.
    fs::remove(dir_ / "run/pulse/native", ignored);
    fs::remove(dir_ / "run/pipewire-0", ignored);
    fs::remove(dir_ / "run/pipewire-0.lock", ignored);
    ready_ = false;
}

// The folder stays the same, so an environment handed out earlier still leads to the new server.
bool AudioServer::restart() {
    if (!processes_.empty()) {
        kill();
    }
    ready_ = start();
    return ready_;
}

// The dead process keeps its place in processes_, where startFront puts the next one. For
// PulseAudio the front is the whole server.
void AudioServer::killFront() {
    if (processes_.empty()) {
        return;
    }
    front().signal(SIGKILL);
    front().wait(std::chrono::milliseconds(2000));
    // Gone with it, or the next one's socket would seem to be there at once.
    std::error_code ignored;
    fs::remove(dir_ / "run/pulse/native", ignored);
    ready_ = false;
}

bool AudioServer::startFront() {
    // After kill() there is no place to fill and, with PipeWire, nothing beneath the front, so
    // only restart() helps then.
    if (processes_.empty()) {
        return false;
    }
    processes_.at(frontIndex()) = spawnFront();
    ready_ = frontReady();
    return ready_;
}

// 0 means that nothing has been started. A caller must not signal it, since kill(0, ...) reaches
// the caller's own process group.
pid_t AudioServer::frontPid() {
    return processes_.empty() ? 0 : front().pid();
}

// SIGSTOP cannot be caught: the sockets stay open but nobody answers until thaw().
void AudioServer::freeze() {
    signalServer(SIGSTOP);
}

void AudioServer::thaw() {
    signalServer(SIGCONT);
}

std::vector<test::Process*> AudioServer::serverProcesses() {
    if (processes_.empty()) {
        return {};
    }
    if (kind_ == Kind::PulseAudio) {
        return {&front()};
    }
    std::vector<test::Process*> server;
    // Leaves out the bus at 0 and the stream of zeros at 4, which are not part of the server.
    for (std::size_t i = 1; i <= 3 && i < processes_.size(); ++i) {
        server.push_back(processes_[i].get());
    }
    return server;
}

std::vector<pid_t> AudioServer::serverPids() {
    std::vector<pid_t> pids;
    for (test::Process* p : serverProcesses()) {
        pids.push_back(p->pid());
    }
    return pids;
}

// Does nothing when no process is held, so thaw() can be called at any time.
void AudioServer::signalServer(int signal) {
    for (test::Process* p : serverProcesses()) {
        p->signal(signal);
    }
}

std::string AudioServer::log() const {
    std::stringstream text;
    // The folder is listed in no fixed order, so the logs need not follow the order of starting.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() == ".log") {
            std::ifstream in(entry.path());
            text << "--- " << entry.path().filename().string() << "\n" << in.rdbuf();
        }
    }
    return text.str();
}

} // namespace ravolin::e2e
