/*
 * Measures recorded or rendered mono audio for the tests: level, pitch, spectrum, clicks, dropouts
 * and straight-line fits. The functions keep no state and work on spans the caller owns. Spectral
 * questions come down to correlating the signal with one rotating phasor per frequency; the
 * centroid repeats that over a grid of frequencies, and click detection uses the centroid to tell
 * two kinds of click apart. Pitch is measured differently, from the drift of the phase after
 * shifting the signal down.
 */
#include "tests/support/audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace ravolin::test {
namespace {

// Magnitude of one frequency in a Hann-windowed signal (a Goertzel-style single-bin DFT).
double magnitudeAt(std::span<const float> samples, double rateHz, double hz) {
    const double w = 2 * std::numbers::pi * hz / rateHz;
    const std::size_t n = samples.size();
    std::complex<double> sum = 0;
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> phasor = 1;
    for (std::size_t i = 0; i < n; ++i) {
        // The window falls to zero at both ends, so a frequency that does not fit a whole number
        // of cycles leaks little into distant ones.
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(n - 1));
        sum += phasor * (samples[i] * hann);
        phasor *= step;
        if (i % 1024 == 0) {
            phasor /= std::abs(phasor); // keep the rotation from drifting
        }
    }
    return std::abs(sum);
}

} // namespace

double rms(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

double peak(std::span<const float> samples) {
    double best = 0;
    for (float s : samples) {
        best = std::max(best, static_cast<double>(std::abs(s)));
    }
    return best;
}

double toDecibels(double amplitude) {
    // The floor keeps silence finite: an amplitude of 0 gives -240 dB instead of minus infinity.
    return 20 * std::log10(std::max(amplitude, 1e-12));
}

// Needs at least two phase readings for the slope, so the signal must run more than a second and a
// hop: at 48 kHz, more than 48480 samples.
double meanFrequencyNear(std::span<const float> samples, double rateHz, double nearHz) {
    constexpr int kPoles = 4;
    constexpr double kCutoffHz = 1.5;
    // Coefficient of a one-pole low-pass at the cutoff; at 48 kHz it is about 0.0002, hence the
    // long settling time below.
    const double alpha = 1 - std::exp(-2 * std::numbers::pi * kCutoffHz / rateHz);
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * nearHz / rateHz);
    std::complex<double> phasor = 1;
    std::complex<double> poles[kPoles] = {};
    const auto settle = static_cast<std::size_t>(rateHz); // one second for the filter
    // A hundred readings a second: unwrapping holds as long as the phase moves less than half a
    // turn between two of them, that is, for offsets below 50 Hz.
    const auto hop = static_cast<std::size_t>(rateHz / 100);
    std::vector<double> times;
    std::vector<double> phases;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::complex<double> z = phasor * static_cast<double>(samples[i]);
        // Each pole filters the output of the one before, so the four together cut a neighbouring
        // partial far more steeply than one would.
        for (auto& pole : poles) {
            pole += alpha * (z - pole);
            z = pole;
        }
        phasor *= step;
        if (i % 1024 == 0) {
            phasor /= std::abs(phasor);
        }
        if (i >= settle && i % hop == 0) {
            double phase = std::arg(z);
            if (!phases.empty()) {
                // Unwrap against the previous reading.
                while (phase - phases.back() > std::numbers::pi) {
                    phase -= 2 * std::numbers::pi;
                }
                while (phase - phases.back() < -std::numbers::pi) {
                    phase += 2 * std::numbers::pi;
                }
            }
            times.push_back(static_cast<double>(i) / rateHz);
            phases.push_back(phase);
        }
    }
    // Least-squares slope of phase against time.
    const double n = static_cast<double>(times.size());
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        st += times[k];
        sp += phases[k];
        stt += times[k] * times[k];
        stp += times[k] * phases[k];
    }
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    // The slope is in radians per second, so a slope of 6.283 around 440 Hz means 441 Hz.
    return nearHz + slope / (2 * std::numbers::pi);
}

double spectralCentroid(std::span<const float> samples, double rateHz) {
    double weighted = 0;
    double total = 0;
    // At 48 kHz this visits 239 frequencies, 100 to 23900 Hz, and each one walks all the samples,
    // so callers should pass short excerpts.
    for (double hz = 100; hz < rateHz / 2; hz += 100) {
        const double m = magnitudeAt(samples, rateHz, hz);
        weighted += hz * m;
        total += m;
    }
    return total > 0 ? weighted / total : 0;
}

std::vector<std::size_t> onsets(std::span<const float> samples, float threshold,
                                std::size_t minGap) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The gap runs from the last onset reported, not from the last loud sample, so a sound
        // that stays loud beyond minGap is reported again.
        if (std::abs(samples[i]) >= threshold && (found.empty() || i - found.back() >= minGap)) {
            found.push_back(i);
        }
    }
    return found;
}

std::vector<Click> findClicks(std::span<const float> samples, double rateHz, float threshold,
                              double minGapMs, double rise, int lookbackMs) {
    const auto frame = static_cast<std::size_t>(rateHz / 1000);
    std::vector<float> envelope;
    // One envelope value per millisecond, 48 samples at 48 kHz; an incomplete last frame is
    // dropped. The index into the envelope then serves as the time in ms.
    for (std::size_t i = 0; i + frame <= samples.size(); i += frame) {
        float m = 0;
        for (std::size_t j = i; j < i + frame; ++j) {
            m = std::max(m, std::abs(samples[j]));
        }
        envelope.push_back(m);
    }
    std::vector<Click> clicks;
    // Far enough in the past that the first click always passes the gap test.
    double lastMs = -1e9;
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        const auto lookback = static_cast<std::size_t>(lookbackMs);
        double before = 0;
        // Near the start the look-back is cut short; at index 0 it is empty, so a recording that
        // opens loud counts as a click.
        for (std::size_t j = i >= lookback ? i - lookback : 0; j < i; ++j) {
            before = std::max(before, static_cast<double>(envelope[j]));
        }
        const double ms = static_cast<double>(i);
        // With a rise of 3, a click on a ring that peaked at 0.1 must exceed 0.3 to count.
        if (envelope[i] >= threshold && envelope[i] > rise * before && ms - lastMs >= minGapMs) {
            const std::size_t start = i * frame;
            // The spectrum is taken over the 15 ms from the onset, or less if the recording ends
            // sooner.
            const std::size_t length = std::min<std::size_t>(frame * 15, samples.size() - start);
            const double centroid = spectralCentroid(samples.subspan(start, length), rateHz);
            clicks.push_back({ms, centroid > 8000});
            lastMs = ms;
        }
    }
    return clicks;
}

double toneLevel(std::span<const float> samples, double rateHz, double hz) {
    // A sine of amplitude a sums to about a × n / 4: half is lost to the window's mean and half to
    // the mirrored negative frequency. The factor 4 restores it.
    return samples.empty()
               ? 0
               : 4 * magnitudeAt(samples, rateHz, hz) / static_cast<double>(samples.size());
}

double peakFrom(std::span<const float> samples, double rateHz, double fromMs) {
    const auto first = static_cast<std::size_t>(std::max(0.0, fromMs) * rateHz / 1000);
    return first < samples.size() ? peak(samples.subspan(first)) : 0.0;
}

Line fitLine(std::span<const std::pair<double, double>> points) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double>(points.size());
    for (auto [x, y] : points) {
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    Line line;
    // Fewer than two points leave the default line, y = x. Otherwise the x values must not all be
    // equal, or the denominator is zero.
    if (points.size() >= 2) {
        line.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        line.offset = (sy - line.slope * sx) / n;
    }
    return line;
}

double centsBetween(double hz, double referenceHz) {
    // An octave is 1200 cents, so 880 Hz against 440 gives +1200; a negative result means hz is
    // the lower one.
    return 1200 * std::log2(hz / referenceHz);
}

std::vector<Gap> silentGaps(std::span<const float> samples, double rateHz, double minMs) {
    const auto minRun = static_cast<std::size_t>(minMs * rateHz / 1000);
    std::vector<Gap> gaps;
    std::size_t run = 0;
    for (std::size_t i = 0; i <= samples.size(); ++i) {
        if (i < samples.size() && samples[i] == 0.0f) {
            ++run;
            continue;
        }
        // A run touching either end is the sound not yet started or already over.
        if (run >= minRun && run < i && i < samples.size()) {
            // The run ended just before i, so it began at i - run. At 48 kHz, zeros from 4800 to
            // 4847 are reported as a gap at 100 ms, 1 ms long.
            gaps.push_back({1000.0 * static_cast<double>(i - run) / rateHz,
                            1000.0 * static_cast<double>(run) / rateHz});
        }
        run = 0;
    }
    return gaps;
}

} // namespace ravolin::test
