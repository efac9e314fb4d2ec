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

inline double standardDeviation(const std::vector<double>& values) {
    const double m = mean(values);
    double sum = 0;
    for (double v : values) {
        sum += (v - m) * (v - m);
    }
    return values.size() < 2 ? NAN : std::sqrt(sum / static_cast<double>(values.size() - 1));
}

// A figure taken over several windows, so one lucky or unlucky window does not make it: the
// median, and the range as two figures of its own.
inline void resultRange(const std::string& figure, const std::vector<double>& values,
                        const std::string& unit, const std::string& how) {
    const std::string over = how + "; over " + std::to_string(values.size()) + " windows";
    result(figure + " median", quantile(values, 0.5), unit, over);
    result(figure + " min", quantile(values, 0.0), unit, over);
    result(figure + " max", quantile(values, 1.0), unit, over);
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
