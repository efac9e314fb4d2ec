/*
 * Turns recorded samples into figures a test can judge: where the sound dropped out, when each
 * click began and how regular the clicks are. Samples come in as spans at a given rate, and times
 * are in milliseconds from the first sample. withoutReference prepares the signal that
 * gapsBesideReference searches. preciseClicks sharpens the onsets found by test::findClicks, and
 * lists of such clicks are what evenness, intervals, pattern and report work on. No state is kept
 * between calls.
 */
#include "tests/e2e/heard.h"

#include "tests/support/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace ravolin::e2e {

std::vector<float> withoutReference(std::span<const float> samples, double rateHz,
                                    double referenceHz) {
    // Whole periods of a steady tone sum to zero, so the window has to hold exactly five of them.
    // Were the quotient fractional, rounding it here would leave some of the tone in the means.
    const auto window = static_cast<std::size_t>(std::lround(5 * rateHz / referenceHz));
    std::vector<float> kept;
    if (samples.size() < window) {
        return kept;
    }
    kept.reserve(samples.size() - window + 1);
    double sum = 0;
    for (std::size_t i = 0; i < window; ++i) {
        sum += samples[i];
    }
    // Slides the window one sample at a time: kept[i] is the mean of samples[i] to samples[i +
    // window - 1], so 100 samples and a window of 16 give 85 means.
    for (std::size_t i = 0;; ++i) {
        kept.push_back(static_cast<float>(sum / static_cast<double>(window)));
        if (i + window >= samples.size()) {
            return kept;
        }
        sum += samples[i + window] - samples[i];
    }
}

std::vector<Gap> gapsBesideReference(std::span<const float> samples, double rateHz,
                                     double referenceHz, double minMs) {
    const auto cancelled = withoutReference(samples, rateHz, referenceHz);
    // A mean is quiet for certain only when its whole window is, so a run comes out shorter than
    // its dropout: with a window of 16 at 48 kHz, a stop of 63 samples gives about 48 quiet means,
    // just the 1 ms minimum.
    const auto minRun = static_cast<std::size_t>(minMs * rateHz / 1000);
    // Two 16-bit steps: above what rounding leaves of the reference, far below what the A4
    // gives except for an instant at its zero crossings.
    constexpr double kQuiet = 2.0 / 32768;
    std::vector<Gap> gaps;
    std::size_t run = 0;
    std::size_t zeros = 0;
    const std::size_t end = cancelled.size();
    // A run counts only with sound on both sides: one that began at index 0 has run == i, and one
    // still open at the end is met with i == end, so neither is reported.
    for (std::size_t i = 0; i <= end; ++i) {
        if (i < end && std::abs(cancelled[i]) < kQuiet) {
            ++run;
            // Counted in the raw samples, where a reference that goes on is rarely exactly zero.
            // In a run of 100, 89 zeros still make a gap and 90 do not.
            zeros += samples[i] == 0.0f;
        } else {
            // Mostly exact zeros: the server lost the cycle for every stream.
            if (run >= minRun && run < i && i < end && zeros * 10 < run * 9) {
                gaps.push_back({1000.0 * static_cast<double>(i - run) / rateHz,
                                1000.0 * static_cast<double>(run) / rateHz});
            }
            run = 0;
            zeros = 0;
        }
    }
    return gaps;
}

std::vector<float> withoutGaps(std::span<const float> samples, double rateHz) {
    // At 48 kHz 47 zeros in a row are put back and 48 are cut. Zeros are held in run until a
    // sounding sample follows, so those at the very end are dropped however few they are.
    const auto minRun = static_cast<std::size_t>(rateHz / 1000);
    std::vector<float> kept;
    kept.reserve(samples.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0.0f) {
            ++run;
            continue;
        }
        if (run > 0 && run < minRun) {
            kept.insert(kept.end(), run, 0.0f); // a zero crossing, not a dropout
        }
        run = 0;
        kept.push_back(samples[i]);
    }
    return kept;
}

std::vector<test::Click> preciseClicks(std::span<const float> samples, double rateHz) {
    auto clicks = test::findClicks(samples, rateHz);
    const auto frame = static_cast<std::ptrdiff_t>(rateHz / 1000);
    const auto size = static_cast<std::ptrdiff_t>(samples.size());
    for (auto& click : clicks) {
        const auto start = static_cast<std::ptrdiff_t>(click.atMs) * frame;
        // What was sounding just before: the ring of the click before, if any.
        double before = 0;
        for (auto j = std::max<std::ptrdiff_t>(0, start - 20 * frame); j < start - frame; ++j) {
            before = std::max(before, static_cast<double>(std::abs(samples[j])));
        }
        // Twice the earlier peak, so that an old ring is not taken for the new onset: a ring at
        // 0.01 asks for 0.02, while after near silence the floor of 0.005 applies.
        const double level = std::max(0.005, 2 * before);
        // A click found at 100 ms, with 48 samples a frame, is looked for in samples 4752 to 4847;
        // a first loud one at 4810 gives 100.21 ms. If none reaches the level, the frame's time
        // stands.
        for (auto j = std::max<std::ptrdiff_t>(0, start - frame); j < std::min(size, start + frame);
             ++j) {
            if (std::abs(samples[j]) >= level) {
                click.atMs = 1000.0 * static_cast<double>(j) / rateHz;
                break;
            }
        }
    }
    return clicks;
}

double ringAfterOnsetDb(std::span<const float> samples, double rateHz, double onsetMs) {
    // Clamped to the recording, so that an onset near its end gives a shorter stretch to filter
    // and no index past the samples.
    const auto at = [&](double ms) {
        return static_cast<std::size_t>(
            std::clamp(ms * rateHz / 1000, 0.0, static_cast<double>(samples.size())));
    };
    // Two one-pole high-passes at 5 kHz.
    const double rc = 1 / (2 * std::numbers::pi * 5000);
    // At 48 kHz rc is 31.8 µs against 20.8 µs a sample, so a is about 0.60.
    const double a = rc / (rc + 1 / rateHz);
    std::vector<double> high(at(onsetMs + 300) - std::min(at(onsetMs), at(onsetMs + 300)));
    double x1 = 0, y1 = 0, z1 = 0;
    for (std::size_t i = 0; i < high.size(); ++i) {
        const double x = samples[at(onsetMs) + i];
        const double y = a * (y1 + x - x1);
        const double z = a * (z1 + y - y1);
        high[i] = z;
        x1 = x, y1 = y, z1 = z;
    }
    const auto rms = [&](double fromMs, double toMs) {
        const auto from = std::min(high.size(), static_cast<std::size_t>(fromMs * rateHz / 1000));
        const auto to = std::min(high.size(), static_cast<std::size_t>(toMs * rateHz / 1000));
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            sum += high[i] * high[i];
        }
        return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
    };
    const double onset = rms(0, 15);
    // An RMS of 0.1 at the onset and 0.01 later gives -20 dB, above kTriangleRingDb. The 1e-12
    // floor keeps the logarithm finite when nothing is left, and -200 is returned for an onset
    // without any high sound.
    return onset > 0 ? 20 * std::log10(std::max(1e-12, rms(150, 300)) / onset) : -200;
}

std::vector<double> intervals(const std::vector<test::Click>& clicks) {
    std::vector<double> gaps;
    // Starting at 1 gives no intervals for an empty list or a single click.
    for (std::size_t i = 1; i < clicks.size(); ++i) {
        gaps.push_back(clicks[i].atMs - clicks[i - 1].atMs);
    }
    return gaps;
}

Evenness evenness(const std::vector<test::Click>& clicks) {
    Evenness e;
    e.clicks = clicks.size();
    // The alternation needs two intervals, so with fewer than three clicks only the count is
    // filled in and the other figures stay zero.
    if (clicks.size() < 3) {
        return e;
    }
    std::vector<std::pair<double, double>> points;
    // The number fitted against is the click's place in the list: after a missed click the later
    // ones come a period late for their number, which shows as a large deviation.
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        points.emplace_back(static_cast<double>(i), clicks[i].atMs);
    }
    const auto line = test::fitLine(points);
    e.periodMs = line.slope;
    std::vector<double> off;
    for (const auto& [k, ms] : points) {
        off.push_back(ms - line.at(k));
        e.maxOffMs = std::max(e.maxOffMs, std::abs(off.back()));
    }
    e.spreadMs = test::quantile(off, 0.99) - test::quantile(off, 0.01);
    const auto gaps = intervals(clicks);
    e.minIntervalMs = *std::min_element(gaps.begin(), gaps.end());
    e.maxIntervalMs = *std::max_element(gaps.begin(), gaps.end());
    // Intervals of 490, 510 and 490 ms change by 20 ms twice, which gives an alternation of 20.
    double change = 0;
    for (std::size_t i = 1; i < gaps.size(); ++i) {
        change += std::abs(gaps[i] - gaps[i - 1]);
    }
    e.alternationMs = change / static_cast<double>(gaps.size() - 1);
    return e;
}

std::string Evenness::describe() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu clicks, period %.2f ms, spread (p99-p1) %.2f ms, max off %.2f ms, "
                  "intervals %.1f..%.1f ms, alternation %.2f ms",
                  clicks, periodMs, spreadMs, maxOffMs, minIntervalMs, maxIntervalMs,
                  alternationMs);
    return text;
}

std::string pattern(const std::vector<test::Click>& clicks) {
    std::string p;
    for (const auto& c : clicks) {
        p += c.accented ? 'A' : 'p';
    }
    return p;
}

void report(const std::string& what, const std::vector<test::Click>& clicks) {
    std::printf("%s: %zu clicks, pattern %s\n  intervals ms:", what.c_str(), clicks.size(),
                pattern(clicks).c_str());
    for (double gap : intervals(clicks)) {
        std::printf(" %.1f", gap);
    }
    std::printf("\n");
}

// The result is a view into r.samples, valid only while the recording lives and its samples stay
// put. A range that starts past the end gives an empty span.
std::span<const float> segment(const test::Recording& r, double fromMs, double toMs) {
    const auto first = static_cast<std::size_t>(std::max(0.0, fromMs) * r.rateHz / 1000);
    const auto last = std::min(r.samples.size(), static_cast<std::size_t>(toMs * r.rateHz / 1000));
    return first < last ? std::span(r.samples).subspan(first, last - first)
                        : std::span<const float>{};
}

int soundingMs(const test::Recording& r, double fromMs, double toMs, float level) {
    const auto part = segment(r, fromMs, toMs);
    const auto perMs = static_cast<std::size_t>(r.rateHz / 1000);
    int count = 0;
    // Only whole milliseconds are looked at: a stretch of 10.5 ms gives at most 10.
    for (std::size_t i = 0; i + perMs <= part.size(); i += perMs) {
        count += test::peak(part.subspan(i, perMs)) > level;
    }
    return count;
}

} // namespace ravolin::e2e
