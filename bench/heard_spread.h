#pragma once

#include "tests/support/audio_analysis.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace ravolin::bench {

// How evenly clicks were heard: the intervals between onsets read to the sample (one sample is
// 0.021 ms at 48 kHz), so a timing that moves by a block of samples shows.
struct HeardSpread {
    std::vector<double> intervals; // ms
    std::vector<double> plain;     // those between two plain clicks, ms
    // How much later an accented onset reads than the straight line through the plain
    // clicks' onsets (beat number against time), the median of a run; one a run. The two
    // samples differ in their attack, so part of it is the sound itself, and a timing that
    // repeats every bar cannot be told from it.
    std::vector<double> accentOffsetMs;
    std::size_t clicks = 0; // heard in all
    int runs = 0;
    // The p99-p1 of the same intervals with the onsets a threshold reads (e2e::preciseClicks),
    // to show what the match takes out; the largest over the runs pooled. NaN if not given.
    double thresholdSpreadMs = NAN;

    // From the first accented click after the first click on (from the first click if none
    // is accented), at most `count` intervals.
    static HeardSpread of(const std::vector<test::Click>& heard, std::size_t count);
    // Pools another run's intervals with these.
    void add(const HeardSpread& run);

    double spreadMs() const;      // 99th minus 1st percentile of the intervals
    double plainSpreadMs() const; // the same between plain clicks
    double minMs() const;
    double maxMs() const;
    // Mean |interval[i+1] - interval[i]|: a timing that alternates between two block counts
    // gives about their difference, even clicks about 0.
    double alternationMs() const;

    // Prints the figures as RESULT lines, named "heard interval ..., <label>".
    void report(const std::string& label, const std::string& how) const;
};

// The clicks' onsets, to the sample, each found by matching the click against one of its own
// kind (accented or plain) around the onset already read. A threshold reads a click late when
// the ring of the one before raises the level it must pass (after the accent's ring, by up to
// 0.4 ms here); a match does not. Each kind's onset is where its instance with the quietest
// lead-up (the first click aside) first passes a tenth of its peak. `clicks`: as e2e::preciseClicks
// reads them.
std::vector<test::Click> matchedOnsets(std::span<const float> samples, double rateHz,
                                       std::vector<test::Click> clicks);

} // namespace ravolin::bench
