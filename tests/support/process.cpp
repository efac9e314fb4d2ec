/*
 * Starts child processes with posix_spawnp, follows them to their end, and collects what a shell
 * command prints. The constructor leaves a pid; running() asks the kernel about it without
 * blocking and keeps the exit status once the child is reaped. wait(), signal() and stop() go
 * through running() first, because the system may give a reaped pid to another process. The
 * destructor calls stop(), so it can block for some seconds.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ravolin::test {
namespace {

// The map holds each name once, so `extra` replaces inherited values. Removal comes last: a name
// in both `extra` and `unset` ends up absent.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra,
                                           const std::vector<std::string>& unset) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) {
        env[k] = v;
    }
    for (const auto& k : unset) {
        env.erase(k);
    }
    std::vector<std::string> flat;
    for (const auto& [k, v] : env) {
        flat.push_back(k + "=" + v);
    }
    return flat;
}

// The pointers lead into the strings themselves, so `strings` must outlive the result and stay
// unchanged. The null ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

} // namespace

Process::Process(std::vector<std::string> argv, Options options) {
    std::vector<std::string> full = options.prefix;
    full.insert(full.end(), argv.begin(), argv.end());
    auto env = mergedEnvironment(options.env, options.unset);
    auto argp = pointers(full);
    auto envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = options.output.empty() ? "/dev/null" : options.output;
    if (!options.inherit) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC),
                                         0644);
        // Comes after stdout is opened, so stderr shares its file offset and neither overwrites
        // the other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
        // A failed spawn looks like a child that exited with 127, the shell's code for a command
        // not found: running() is false at once and wait() returns 127.
        pid_ = -1;
        reaped_ = true;
        status_ = 127 << 8;
    }
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
    stop();
}

bool Process::running() {
    if (reaped_) {
        return false;
    }
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
    }
    return !reaped_;
}

int Process::wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped_ || !WIFEXITED(status_)) {
        return -1;
    }
    return WEXITSTATUS(status_);
}

void Process::signal(int sig) {
    if (running()) {
        kill(pid_, sig);
    }
}

void Process::stop() {
    if (!running()) {
        return;
    }
    // A stopped child would not act on SIGTERM until it is continued.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    // wait() also returns -1 for a child that SIGTERM killed; running() tells that from one still
    // alive.
    if (wait(std::chrono::milliseconds(3000)) == -1 && running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
}

std::string capture(const std::vector<std::string>& argv) {
    std::string command;
    for (const auto& a : argv) {
        command += "'";
        // Inside single quotes only the quote itself needs care: it's becomes 'it'\''s'.
        for (char c : a) {
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        command += "' ";
    }
    command += "2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, n);
        }
        pclose(pipe);
    }
    return text;
}

} // namespace ravolin::test
