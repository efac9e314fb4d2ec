#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Figures over measured values, for the tests and the benches alike.
namespace ravolin::test {

// The q-quantile (q 0..1) by nearest rank: the smallest value with at least a share q of the
// values at or below it. It is always one of the values measured: q 0 the least, q 1 the
// greatest, and with 100 values or fewer q 0.01 and q 0.99 are the least and the greatest
// too. NaN for no values.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// The middle value, or the mean of the two middle ones for an even count. For an even count
// this is not quantile(values, 0.5), the lower of the two. NaN for no values.
inline double median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                     values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1) {
        return upper;
    }
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
    return (lower + upper) / 2;
}

inline double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return values.empty() ? NAN : sum / static_cast<double>(values.size());
}

// The sample standard deviation (n - 1); NaN for fewer than two values.
inline double standardDeviation(const std::vector<double>& values) {
    const double m = mean(values);
    double sum = 0;
    for (double v : values) {
        sum += (v - m) * (v - m);
    }
    return values.size() < 2 ? NAN : std::sqrt(sum / static_cast<double>(values.size() - 1));
}

} // namespace ravolin::test
