#pragma once

#include "tests/support/audio_analysis.h"
#include "tests/support/wav_file.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace ravolin::e2e {

using test::Gap;
using test::silentGaps;

// The sound with a steady reference tone of `referenceHz` cancelled: the mean over five of its
// periods, which must be a whole number of samples (15 kHz at 48 kHz: 16). What is far below
// it, an A4 and its partials, passes almost whole.
std::vector<float> withoutReference(std::span<const float> samples, double rateHz,
                                    double referenceHz);

// Runs of at least minMs in which the sound stopped but a steady reference tone of
// `referenceHz` went on: what a stream that ran dry leaves while the server still plays the
// others. A run in which the reference stopped too (exact zeros) is the server's and is left out.
std::vector<Gap> gapsBesideReference(std::span<const float> samples, double rateHz,
                                     double referenceHz, double minMs = 1.0);

// The samples with the silent gaps cut out. After a dropout the stream goes on where it left
// off, so the spliced sound is what the synthesizer rendered: its pitch can be read without
// the dropouts dragging the phase back (about 6 cents per 10 ms of gaps in 2.6 s).
std::vector<float> withoutGaps(std::span<const float> samples, double rateHz);

// Clicks with their onset read to the sample, not to the 1 ms frame they were found in.
std::vector<test::Click> preciseClicks(std::span<const float> samples, double rateHz);

// The level of the sound above 5 kHz from 150 to 300 ms after an onset against its first
// 15 ms, in dB: a triangle (the accent) rings on, about -17; a side stick alone has died away,
// about -31. It tells a downbeat heard from the plain click of another beat a few ms after it.
double ringAfterOnsetDb(std::span<const float> samples, double rateHz, double onsetMs);
// Rings as a triangle does.
constexpr double kTriangleRingDb = -24;

// How evenly clicks fall: each onset against the straight line fitted through them all
// (beat number against time), so a constant delay and the beat period drop out.
struct Evenness {
    std::size_t clicks = 0;
    double periodMs = 0; // the fitted line's slope
    double spreadMs = 0; // 99th minus 1st percentile of the deviations from the line
    double maxOffMs = 0; // the largest deviation from the line
    double minIntervalMs = 0;
    double maxIntervalMs = 0;
    // Mean of |interval[i+1] − interval[i]|: a 20 ms alternation gives about 20, even clicks
    // about the jitter.
    double alternationMs = 0;
    std::string describe() const;
};
Evenness evenness(const std::vector<test::Click>& clicks);

std::vector<double> intervals(const std::vector<test::Click>& clicks);

// The clicks as heard: 'A' for an accent, 'p' for a plain click.
std::string pattern(const std::vector<test::Click>& clicks);

// Prints what was heard: the clicks' count, their pattern and the intervals between them.
void report(const std::string& what, const std::vector<test::Click>& clicks);

// The samples of a recording from fromMs to toMs, clipped to it.
std::span<const float> segment(const test::Recording& r, double fromMs, double toMs);

// Milliseconds from fromMs to toMs in which the 1 ms envelope is above `level`.
int soundingMs(const test::Recording& r, double fromMs, double toMs, float level = 0.02f);

} // namespace ravolin::e2e
