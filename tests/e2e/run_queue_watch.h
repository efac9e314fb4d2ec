#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace ravolin::e2e {

// How long one thread was held up while ready to run, from the kernel's per-thread scheduler
// statistics, sampled every 5 ms on a thread of its own. Watched on the audio server's main
// thread, which both servers run at an ordinary (raised) priority and which every stream's
// refill passes through: on a busy machine it waited up to 32 ms in 50, and a 40 ms stream
// ran dry while the program's own refill thread answered within 0.2 ms.
class RunQueueWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit RunQueueWatch(pid_t process); // its main thread
    ~RunQueueWatch();
    RunQueueWatch(const RunQueueWatch&) = delete;
    RunQueueWatch& operator=(const RunQueueWatch&) = delete;

    // The most it waited in any 50 ms that ends between `from` and `to`.
    double longestWaitMs(Clock::time_point from, Clock::time_point to) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, double>> waitedMs_; // cumulative, as sampled
    std::jthread sampler_;
};

} // namespace ravolin::e2e
