/*
 * Keeps the program's cores busy with threads pinned two to a core, so 4 allowed cores give 8
 * loops.
 */
#include "tests/e2e/busy_load.h"

#include <pthread.h>
#include <sched.h>

namespace ravolin::e2e {

BusyLoad::BusyLoad(pid_t program, std::chrono::seconds limit) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Falls back to this process's own cores when the program's cannot be read.
    if (sched_getaffinity(program, sizeof allowed, &allowed) != 0) {
        sched_getaffinity(0, sizeof allowed, &allowed);
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) {
            continue;
        }
        ++cores_;
        for (int copy = 0; copy < 2; ++copy) {
            threads_.emplace_back([this, until, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                volatile unsigned spin = 0;
                while (!stop_.load(std::memory_order_relaxed) &&
                       std::chrono::steady_clock::now() < until) {
                    // The clock and the flag are checked once per 100000 steps.
                    for (int i = 0; i < 100000; ++i) {
                        spin = spin + 1;
                    }
                }
            });
        }
    }
}

BusyLoad::~BusyLoad() {
    // Must be set here: the jthreads join right after this body, and their loops watch this flag,
    // not the stop token.
    stop_ = true;
}

} // namespace ravolin::e2e
