#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ravolin::test {

// A child process that is ended when this object goes, so a failing test leaves nothing
// running behind it.
class Process {
public:
    struct Options {
        std::map<std::string, std::string> env; // set on top of this process's environment
        std::string output;                     // file for stdout and stderr; empty: /dev/null
        bool append = false;                    // add to `output` instead of replacing it
        std::vector<std::string> unset;         // variables removed from the environment
        std::vector<std::string> prefix;        // run under another command (unshare, valgrind)
        bool inherit = false; // keeps this process's stdin, stdout and stderr; `output` unused
    };

    Process(std::vector<std::string> argv, Options options);
    explicit Process(std::vector<std::string> argv) : Process(std::move(argv), Options{}) {}
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit; the exit code, or -1 if it did not end in time (or was signalled).
    int wait(std::chrono::milliseconds limit);
    void signal(int sig);
    // SIGTERM, then SIGKILL if it lingers.
    void stop();

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// Runs a command to its end and returns what it printed on stdout.
std::string capture(const std::vector<std::string>& argv);

} // namespace ravolin::test
