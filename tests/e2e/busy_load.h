#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace ravolin::e2e {

// What a compile in the background does to the program: two busy loops per core at normal
// priority on each core the program may run on (`program` 0: this process, whose cores a
// program it starts inherits). The loops end when this object goes, or at `limit` even if it
// is never destroyed, so a failing test or bench cannot leave the machine busy.
class BusyLoad {
public:
    BusyLoad(pid_t program, std::chrono::seconds limit);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    int cores() const { return cores_; }
    int loops() const { return static_cast<int>(threads_.size()); }
    // How the load is made, for a figure's "how".
    std::string description() const {
        return "2 busy loops per core on the program's " + std::to_string(cores_) +
               " cores (normal priority)";
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::jthread> threads_;
    int cores_ = 0;
};

} // namespace ravolin::e2e
