#pragma once

#include "tests/support/process.h"

#include <memory>
#include <string>

namespace ravolin::test {

// A private jackd on its dummy backend (48 kHz, 256-frame periods unless told), under a name of its
// own so that runs side by side never meet. This process's JACK clients find it through
// JACK_DEFAULT_SERVER, which start() sets.
class JackServer {
public:
    explicit JackServer(std::string name, int periodFrames = 256);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Starts it and waits until a client gets in; false if none did within a few seconds.
    bool start();
    // SIGKILL, as a crash: the server's slot stays taken until it is started again.
    void kill();
    void freeze();
    void thaw();
    const std::string& name() const { return name_; }
    pid_t pid() const { return process_ ? process_->pid() : 0; }
    std::string log() const;

private:
    std::string name_;
    std::string logPath_;
    int periodFrames_;
    std::unique_ptr<Process> process_;
};

} // namespace ravolin::test
