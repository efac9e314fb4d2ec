#include "tests/support/jack_server.h"

#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace ravolin::test {

JackServer::JackServer(std::string name, int periodFrames)
    : name_(std::move(name)), logPath_("/tmp/" + name_ + ".jackd.log"),
      periodFrames_(periodFrames) {}

JackServer::~JackServer() {
    // SIGTERM: a jackd that ends on its own frees its slot in the machine's table of JACK
    // servers (eight at most, kept in shared memory); one killed leaves it taken until a server
    // of the same name starts again.
    thaw();
    if (process_) {
        process_->stop();
    }
}

bool JackServer::start() {
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    Process::Options options;
    options.env = {{"JACK_NO_AUDIO_RESERVATION", "1"}, {"JACK_DEFAULT_SERVER", name_}};
    options.output = logPath_;
    options.append = true;
    process_ = std::make_unique<Process>(std::vector<std::string>{"jackd", "-n", name_, "-d",
                                                                  "dummy", "-r", "48000", "-p",
                                                                  std::to_string(periodFrames_)},
                                         options);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && process_->running()) {
        jack_status_t status{};
        if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status)) {
            jack_client_close(probe);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void JackServer::kill() {
    if (process_) {
        process_->signal(SIGKILL);
        process_->wait(std::chrono::seconds(5));
        process_.reset();
    }
}

void JackServer::freeze() {
    if (process_) {
        process_->signal(SIGSTOP);
    }
}

void JackServer::thaw() {
    if (process_) {
        process_->signal(SIGCONT);
    }
}

std::string JackServer::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace ravolin::test
