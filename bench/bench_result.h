#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ravolin::bench {

// One figure, as a line that scripts/bench.sh gathers into its table and JSON file.
inline void result(const std::string& figure, double value, const std::string& unit,
                   const std::string& how) {
    std::printf("RESULT\t%s\t%.3f\t%s\t%s\n", figure.c_str(), value, unit.c_str(), how.c_str());
    std::fflush(stdout);
}

// The q-quantile (0..1) of the values, by nearest rank.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

inline double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return values.empty() ? NAN : sum / static_cast<double>(values.size());
}

// CPU time (user and system) a process has used so far, from /proc.
inline double processCpuSeconds(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; stat >> field && i <= 15; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace ravolin::bench
