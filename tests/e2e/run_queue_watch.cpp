/*
 * Samples a thread's cumulative run-queue wait from /proc on a background thread, then reports the
 * largest growth within a 50 ms window; a mutex guards the samples both sides use.
 */
#include "tests/e2e/run_queue_watch.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace ravolin::e2e {

RunQueueWatch::RunQueueWatch(pid_t process) {
    const std::string path =
        "/proc/" + std::to_string(process) + "/task/" + std::to_string(process) + "/schedstat";
    sampler_ = std::jthread([this, path](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Time on the CPU, time waiting on a run queue (both in ns), timeslices.
            std::ifstream in(path);
            long long onCpu = 0;
            long long waiting = 0;
            if (!(in >> onCpu >> waiting)) {
                return; // the thread is gone
            }
            {
                std::lock_guard lock(mutex_);
                waitedMs_.emplace_back(Clock::now(), static_cast<double>(waiting) / 1e6);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

RunQueueWatch::~RunQueueWatch() {
    // Only asks; the join follows when sampler_, declared last and so destroyed first, goes, while
    // mutex_ and waitedMs_ still exist.
    sampler_.request_stop();
}

double RunQueueWatch::longestWaitMs(Clock::time_point from, Clock::time_point to) const {
    constexpr auto kWindow = std::chrono::milliseconds(50);
    std::lock_guard lock(mutex_);
    double longest = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < waitedMs_.size(); ++i) {
        const auto [at, waited] = waitedMs_[i];
        // Samples are in time order, so `first` only moves forward and stops at i at the latest.
        // With 12 ms at the window's oldest sample and 40 ms at this one, the wait is 28 ms.
        while (waitedMs_[first].first < at - kWindow) {
            ++first;
        }
        if (at >= from && at <= to) {
            longest = std::max(longest, waited - waitedMs_[first].second);
        }
    }
    return longest;
}

} // namespace ravolin::e2e
