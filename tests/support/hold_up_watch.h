#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace ravolin::test {

// How long one thread was held up, sampled every 5 ms on a thread of its own from the
// kernel's statistics: the time it waited on a run queue while ready to run (if counted), and
// the time the host took the virtual CPU it runs on away (steal). Watched on the audio
// server's main thread, which both servers run at an ordinary (raised) priority and which
// every stream's refill passes through: on a busy machine it waited up to 32 ms in 50, and a
// 40 ms stream ran dry while the program's own refill thread answered within 0.2 ms.
class HoldUpWatch {
public:
    using Clock = std::chrono::steady_clock;

    // `runQueue` false: only the host's steal counts (for an ordinary thread whose waits to
    // run are its own program's doing).
    HoldUpWatch(pid_t process, pid_t thread, bool runQueue = true);
    ~HoldUpWatch();
    HoldUpWatch(const HoldUpWatch&) = delete;
    HoldUpWatch& operator=(const HoldUpWatch&) = delete;

    // The most it was held up in any 50 ms that ends between `from` and `to`.
    double longestHoldUpMs(Clock::time_point from, Clock::time_point to) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, double>> heldUpMs_; // cumulative, as sampled
    std::jthread sampler_;
};

// The program's refill thread, by its name; 0 if it has none yet.
pid_t threadNamed(pid_t process, const char* name);

// The program's refill thread "ravolin-audio", already running: the host's steal counts, and
// its waits to run when it got the real-time priority it asks for. A real-time thread waits
// on a run queue only for a higher real-time thread or a CPU the host took away; an ordinary
// one's waits are the program's own.
std::unique_ptr<HoldUpWatch> watchRefillThread(pid_t program);

// What held the sound up that was not the program's doing: the server's main thread waiting
// on a run queue or losing its CPU to the host, and the program's refill thread losing its
// CPU to the host, or, when it got the real-time priority it asks for, waiting on a run queue
// (an ordinary refill thread's waits are the program's own).
class HoldUps {
public:
    // A thread held up this long in 50 ms has left a 40 ms stream (30 ms ahead at a request)
    // half its margin; the server's main thread, probed on a busy machine, waited up to 32 ms.
    static constexpr double kHeldUpMs = 15;

    // `program` is the process with the refill thread, already running.
    HoldUps(pid_t server, pid_t program);
    // Just before a moment of the recording (whose clock is known to some tens of ms), long
    // enough to leave a stream of the program's dry.
    bool at(HoldUpWatch::Clock::time_point moment) const;
    // Anywhere from `from` to `to`.
    bool during(HoldUpWatch::Clock::time_point from, HoldUpWatch::Clock::time_point to) const;

private:
    HoldUpWatch serverThread_;
    std::unique_ptr<HoldUpWatch> refillThread_;
};

} // namespace ravolin::test
