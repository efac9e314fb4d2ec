#pragma once

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace ravolin::bench {

// What a compile in the background does to the program: two busy loops at normal priority on
// each core this process may use (and so the program it starts, which inherits the affinity),
// for at most `limit`, so a bench that dies early leaves no load behind for long.
class BusyLoad {
public:
    static constexpr int kLoopsPerCore = 2;

    explicit BusyLoad(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (int cpu : allowedCpus()) {
            for (int i = 0; i < kLoopsPerCore; ++i) {
                threads_.emplace_back([this, until, cpu] { spin(cpu, until); });
            }
        }
    }
    ~BusyLoad() {
        stop_ = true;
        for (auto& t : threads_) {
            t.join();
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    // How the load is made, for a figure's "how".
    static std::string description() {
        return std::to_string(kLoopsPerCore) + " busy loops per core on the program's " +
               std::to_string(allowedCpus().size()) + " cores (normal priority)";
    }

    static std::vector<int> allowedCpus() {
        cpu_set_t set;
        CPU_ZERO(&set);
        std::vector<int> cpus;
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &set)) {
                    cpus.push_back(cpu);
                }
            }
        }
        return cpus;
    }

private:
    void spin(int cpu, std::chrono::steady_clock::time_point until) {
        // Pinned, so each core gets exactly its two loops whatever the scheduler prefers.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        volatile double x = 1;
        while (!stop_.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 100'000; ++i) {
                x = x * 1.0000001 + 1e-9;
            }
            if (std::chrono::steady_clock::now() >= until) {
                return;
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace ravolin::bench
