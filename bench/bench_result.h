#pragma once

#include "tests/support/statistics.h"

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

// A figure taken over several windows, runs or launches (`over`), so one lucky or unlucky one
// does not make it: the median, and the range as two figures of its own.
inline void resultOver(const std::string& figure, const std::vector<double>& values,
                       const std::string& unit, const std::string& how, const std::string& over) {
    const std::string h = how + "; over " + std::to_string(values.size()) + " " + over;
    result(figure + " median", test::median(values), unit, h);
    result(figure + " min", test::quantile(values, 0.0), unit, h);
    result(figure + " max", test::quantile(values, 1.0), unit, h);
}

inline void resultRange(const std::string& figure, const std::vector<double>& values,
                        const std::string& unit, const std::string& how) {
    resultOver(figure, values, unit, how, "windows");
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
