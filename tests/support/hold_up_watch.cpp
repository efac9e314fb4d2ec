/*
 * Tells whether the machine kept a thread from running, so that a late sound can be told from a
 * late program. A sampler thread reads /proc about every 5 ms and adds the steal of the thread's
 * CPU, and on request its run-queue wait, to a running total stored with its time. Queries then
 * look for the largest growth of that total within a short window. HoldUps joins two such watches,
 * one on the server's main thread and one on the program's refill thread.
 */
#include "tests/support/hold_up_watch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sched.h>
#include <unistd.h>

namespace ravolin::test {
namespace {

// Each CPU's steal so far, in ms.
std::map<int, double> stealByCpu() {
    static const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<int, double> steal;
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        // "cpu0" and its like pass; the "cpu " line, which sums all the CPUs, does not.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') {
            continue;
        }
        std::istringstream fields(line.substr(3));
        int cpu = 0;
        long long user, nice, system, idle, iowait, irq, softirq, stolen = 0;
        if (fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> stolen) {
            steal[cpu] = static_cast<double>(stolen) * msPerTick;
        }
    }
    return steal;
}

// The CPU a thread last ran on: field 39 of its stat, counted after the command's ')'.
int lastCpu(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // The command may itself hold spaces and brackets, hence the last ')'. Two characters on
    // stands field 3, where the count below starts.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 39 && fields >> field; ++i) {
        if (i == 39) {
            return std::stoi(field);
        }
    }
    return -1;
}

} // namespace

HoldUpWatch::HoldUpWatch(pid_t process, pid_t thread, bool runQueue) {
    const std::string task =
        "/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/";
    sampler_ = std::jthread([this, task, runQueue](std::stop_token stop) {
        auto stealBefore = stealByCpu();
        double heldUpSoFar = 0;
        // Negative until the first reading, so what the thread waited before the watch began is
        // not counted.
        double waitingBefore = -1;
        while (!stop.stop_requested()) {
            // Time on the CPU, time waiting on a run queue (both in ns), timeslices.
            std::ifstream in(task + "schedstat");
            long long onCpu = 0;
            long long waiting = 0;
            if (!(in >> onCpu >> waiting)) {
                return; // the thread is gone
            }
            const double waitingMs = static_cast<double>(waiting) / 1e6;
            if (runQueue && waitingBefore >= 0) {
                heldUpSoFar += waitingMs - waitingBefore;
            }
            waitingBefore = waitingMs;
            const auto steal = stealByCpu();
            const int cpu = lastCpu(task + "stat");
            // Both readings must be of the same CPU, as each CPU's steal counts separately. A CPU
            // of -1 is in neither map and adds nothing.
            if (steal.count(cpu) && stealBefore.count(cpu)) {
                heldUpSoFar += steal.at(cpu) - stealBefore.at(cpu);
            }
            stealBefore = steal;
            {
                std::lock_guard lock(mutex_);
                heldUpMs_.emplace_back(Clock::now(), heldUpSoFar);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

// The sampler is joined only as sampler_ is destroyed and may add one more sample until then, so
// mutex_ and heldUpMs_ must outlive it.
HoldUpWatch::~HoldUpWatch() {
    sampler_.request_stop();
}

// Each sample in the range is compared with the earliest one at most 50 ms older, which may lie
// before `from`. With totals of 2 at 0 ms, 2 at 5 ms and 9 at 40 ms, the sample at 40 gives 7.
// Without samples the result is 0.
double HoldUpWatch::longestHoldUpMs(Clock::time_point from, Clock::time_point to) const {
    constexpr auto kWindow = std::chrono::milliseconds(50);
    std::lock_guard lock(mutex_);
    double longest = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < heldUpMs_.size(); ++i) {
        const auto [at, heldUp] = heldUpMs_[i];
        while (heldUpMs_[first].first < at - kWindow) {
            ++first;
        }
        if (at >= from && at <= to) {
            longest = std::max(longest, heldUp - heldUpMs_[first].second);
        }
    }
    return longest;
}

// The kernel keeps only 15 characters of a thread's name, so a longer `name` finds nothing. 0
// means no such thread.
pid_t threadNamed(pid_t process, const char* name) {
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        if (std::getline(comm, text) && text == name) {
            return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
        }
    }
    return 0;
}

std::unique_ptr<HoldUpWatch> watchRefillThread(pid_t program) {
    const pid_t refill = threadNamed(program, "ravolin-audio");
    // Run-queue waiting counts only under a real-time policy; otherwise steal alone does. Without
    // a refill thread the sampler finds no schedstat and ends, and the watch reports 0.
    const int policy = refill > 0 ? sched_getscheduler(refill) : -1;
    return std::make_unique<HoldUpWatch>(program, refill,
                                         policy == SCHED_FIFO || policy == SCHED_RR);
}

HoldUps::HoldUps(pid_t server, pid_t program)
    : serverThread_(server, server), refillThread_(watchRefillThread(program)) {}

// For a moment at 1000 ms, samples from 800 to 1050 ms count.
bool HoldUps::at(HoldUpWatch::Clock::time_point moment) const {
    return during(moment - std::chrono::milliseconds(200), moment + std::chrono::milliseconds(50));
}

bool HoldUps::during(HoldUpWatch::Clock::time_point from, HoldUpWatch::Clock::time_point to) const {
    return serverThread_.longestHoldUpMs(from, to) >= kHeldUpMs ||
           refillThread_->longestHoldUpMs(from, to) >= kHeldUpMs;
}

} // namespace ravolin::test
