#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace ravolin::test {

double rms(std::span<const float> samples);
double peak(std::span<const float> samples);
double toDecibels(double amplitude);

// The mean frequency, over the whole signal, of the partial within about a hertz of nearHz:
// the signal is shifted down by nearHz, low-passed at 1.5 Hz and the slope of its phase read
// off. Unlike a spectral peak this averages a sampled instrument's vibrato, and it ignores a
// second reed a few hertz away.
double meanFrequencyNear(std::span<const float> samples, double rateHz, double nearHz);

// The amplitude-weighted mean frequency of the spectrum: low for a wooden click, high for a
// metallic one.
double spectralCentroid(std::span<const float> samples, double rateHz);

// Sample indexes where the signal jumps from quiet to loud, at least minGap samples apart.
std::vector<std::size_t> onsets(std::span<const float> samples, float threshold,
                                std::size_t minGap);

struct Click {
    double atMs;
    bool accented; // the triangle: most of its energy lies far above the side stick's
};

// The clicks in a recording: 1 ms envelope values above `threshold` and `rise` times the
// loudest of the `lookbackMs` before, at least minGapMs apart, each told plain or accented by
// its spectrum. The defaults suit tempos up to 210 (285 ms apart) and ignore what is not a new
// click: the triangle's long ringing, and the ring coming back after an audio dropout. Clicks
// 20 ms apart, each on the tail of the one before, need a short gap, look-back and rise.
std::vector<Click> findClicks(std::span<const float> samples, double rateHz,
                              float threshold = 0.01f, double minGapMs = 250, double rise = 3,
                              int lookbackMs = 60);

// The amplitude of one frequency in the signal (a Hann-windowed single-bin DFT, scaled so a
// sine of amplitude a gives about a).
double toneLevel(std::span<const float> samples, double rateHz, double hz);

// Loudest 1 ms envelope value from fromMs to the end.
double peakFrom(std::span<const float> samples, double rateHz, double fromMs);

// A least-squares straight line through (x, y) points: y = offset + slope × x.
struct Line {
    double offset = 0;
    double slope = 1;
    double at(double x) const { return offset + slope * x; }
};
Line fitLine(std::span<const std::pair<double, double>> points);

double centsBetween(double hz, double referenceHz);

// A run of digital silence inside a sound: what an audio dropout leaves in the recording.
struct Gap {
    double atMs;
    double lengthMs;
};

// Runs of at least minMs of exact zeros in `samples` (a sustained sound never holds one).
std::vector<Gap> silentGaps(std::span<const float> samples, double rateHz, double minMs = 1.0);

} // namespace ravolin::test
