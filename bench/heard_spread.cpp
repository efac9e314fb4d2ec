/*
 * Turns the clicks found in a recording into figures for how evenly they were heard. matchedOnsets
 * refines the onset times, HeardSpread::of cuts one run into intervals, add pools runs and report
 * prints the result. HeardSpread::of uses the times as it gets them, so any refining has to come
 * first. Intervals are formed within a run before pooling, so none spans two runs. The threshold
 * figure is not computed here: it stays NaN until a caller sets it.
 */
#include "bench/heard_spread.h"

#include "bench/bench_result.h"
#include "tests/support/statistics.h"

#include <algorithm>
#include <cmath>

namespace ravolin::bench {

HeardSpread HeardSpread::of(const std::vector<test::Click>& heard, std::size_t count) {
    HeardSpread s;
    s.clicks = heard.size();
    s.runs = 1;
    // The first accented click after the first click, which may be cut short.
    std::size_t first = 1;
    // The search starts at index 1, so an accent at index 0 does not count: with accents at 0, 4
    // and 8 the first interval runs from click 4 to click 5.
    while (first < heard.size() && !heard[first].accented) {
        ++first;
    }
    if (first >= heard.size()) {
        first = 0;
    }
    // Ends on the click that closed the last interval, so the line fit below covers the same
    // clicks as the intervals.
    std::size_t last = first;
    for (std::size_t i = first + 1; i < heard.size() && s.intervals.size() < count; ++i) {
        s.intervals.push_back(heard[i].atMs - heard[i - 1].atMs);
        // In 4/4 the clicks from one accent to the next give four intervals, of which the two in
        // the middle are plain at both ends.
        if (!heard[i].accented && !heard[i - 1].accented) {
            s.plain.push_back(s.intervals.back());
        }
        last = i;
    }
    std::vector<std::pair<double, double>> plainOnsets;
    for (std::size_t i = first; i <= last; ++i) {
        if (!heard[i].accented) {
            // The click's index stands for the beat number, so the slope of the line is the mean
            // beat length in ms.
            plainOnsets.emplace_back(static_cast<double>(i), heard[i].atMs);
        }
    }
    // A line needs two points; with fewer the run adds no accent offset.
    if (plainOnsets.size() >= 2) {
        const auto line = test::fitLine(plainOnsets);
        std::vector<double> offsets;
        for (std::size_t i = first; i <= last; ++i) {
            if (heard[i].accented) {
                // With plain clicks 5, 6 and 7 at 3750, 4500 and 5250 ms the line gives 3000 for
                // click 4; an accent heard there at 3000.4 has an offset of 0.4 ms.
                offsets.push_back(heard[i].atMs - line.at(static_cast<double>(i)));
            }
        }
        if (!offsets.empty()) {
            s.accentOffsetMs.push_back(test::median(offsets));
        }
    }
    return s;
}

void HeardSpread::add(const HeardSpread& run) {
    intervals.insert(intervals.end(), run.intervals.begin(), run.intervals.end());
    plain.insert(plain.end(), run.plain.begin(), run.plain.end());
    accentOffsetMs.insert(accentOffsetMs.end(), run.accentOffsetMs.begin(),
                          run.accentOffsetMs.end());
    clicks += run.clicks;
    runs += run.runs;
    // The order of the arguments matters: std::max returns its first one when the second is NaN,
    // so a run without the figure leaves the pooled one alone. A NaN on this side is replaced by
    // the run's value.
    thresholdSpreadMs = std::isnan(thresholdSpreadMs)
                            ? run.thresholdSpreadMs
                            : std::max(thresholdSpreadMs, run.thresholdSpreadMs);
}

// Leaving out a hundredth at each end keeps a rare stray interval from setting the figure; minMs
// and maxMs do show it.
double HeardSpread::spreadMs() const {
    return test::quantile(intervals, 0.99) - test::quantile(intervals, 0.01);
}

double HeardSpread::plainSpreadMs() const {
    return test::quantile(plain, 0.99) - test::quantile(plain, 0.01);
}

double HeardSpread::minMs() const {
    return test::quantile(intervals, 0.0);
}

double HeardSpread::maxMs() const {
    return test::quantile(intervals, 1.0);
}

double HeardSpread::alternationMs() const {
    if (intervals.size() < 2) {
        return NAN;
    }
    // Intervals of 740, 760 and 740 ms change by 20 twice, and 40 over two steps gives 20.
    double change = 0;
    for (std::size_t i = 1; i < intervals.size(); ++i) {
        change += std::abs(intervals[i] - intervals[i - 1]);
    }
    return change / static_cast<double>(intervals.size() - 1);
}

namespace {

// The loudest sample in [from, to), clipped to the recording.
double loudest(std::span<const float> samples, std::ptrdiff_t from, std::ptrdiff_t to) {
    double m = 0;
    for (auto i = std::max<std::ptrdiff_t>(0, from);
         i < std::min<std::ptrdiff_t>(to, static_cast<std::ptrdiff_t>(samples.size())); ++i) {
        m = std::max(m, static_cast<double>(std::abs(samples[static_cast<std::size_t>(i)])));
    }
    // Stays 0 when nothing is left of the range after clipping.
    return m;
}

} // namespace

// For each kind a model click is picked, and its 11 ms stretch is slid over the others of that
// kind to find the best fit. Clicks too near either end of the recording, and kinds without a
// usable model, keep the onset they came with.
std::vector<test::Click> matchedOnsets(std::span<const float> samples, double rateHz,
                                       std::vector<test::Click> clicks) {
    // Whole samples per ms, rounded down: 48 at 48 kHz, which makes the lead 48, the length 528
    // and the reach 72 samples.
    const auto ms = static_cast<std::ptrdiff_t>(rateHz / 1000);
    const auto size = static_cast<std::ptrdiff_t>(samples.size());
    // 1 ms before the onset to 10 ms after: the attack, the part that differs from the ring.
    const std::ptrdiff_t lead = ms;
    const std::ptrdiff_t length = 11 * ms;
    const std::ptrdiff_t reach = 3 * ms / 2; // how far a threshold onset can be off
    const auto at = [&](const test::Click& c) {
        return static_cast<std::ptrdiff_t>(std::lround(c.atMs * rateHz / 1000));
    };
    // A pass rewrites only the times of its own kind, so the accents still have their original
    // onsets when their turn comes.
    for (bool accented : {false, true}) {
        std::ptrdiff_t model = -1;
        double quietest = 1e9;
        // Not the first click unless it is the only one of its kind: a stream's first sound
        // can be cut short (gtick's is, on a sink running at a small latency), and with
        // nothing before it, it would always be the quietest.
        for (std::size_t i = 0; i < clicks.size(); ++i) {
            const auto& c = clicks[i];
            // 1e6 is far above any normal sample level but below the starting 1e9, so the first
            // click is taken only when no other of its kind fits.
            const double before = i == 0 ? 1e6 : loudest(samples, at(c) - 20 * ms, at(c) - ms);
            if (c.accented == accented && at(c) - lead - reach >= 0 &&
                at(c) + length + reach <= size && before < quietest) {
                quietest = before;
                model = at(c);
            }
        }
        if (model < 0) {
            continue;
        }
        const auto tmpl = samples.subspan(static_cast<std::size_t>(model - lead),
                                          static_cast<std::size_t>(length));
        // The model's onset: where it first passes a tenth of its own peak (and twice the
        // ring before it). A level fixed or set by the ring alone lands on one cycle of a
        // tonal click's attack in one run and on the next in another.
        const double level = std::max(0.1 * loudest(samples, model - ms, model + 10 * ms),
                                      2 * loudest(samples, model - 20 * ms, model - ms));
        // With a peak of 0.5 and a ring of 0.03 the level is the larger of 0.05 and 0.06, so 0.06.
        // If no sample reaches it, the model keeps its threshold onset.
        std::ptrdiff_t modelOnset = model;
        for (std::ptrdiff_t i = model - ms; i < model + 10 * ms; ++i) {
            if (std::abs(samples[static_cast<std::size_t>(i)]) >= level) {
                modelOnset = i;
                break;
            }
        }
        for (auto& c : clicks) {
            const std::ptrdiff_t near = at(c);
            // The same margin as for the model keeps every index below inside the recording, at
            // the outermost lags too.
            if (c.accented != accented || near - lead - reach < 0 || near + length + reach > size) {
                continue;
            }
            double best = -1e9;
            std::ptrdiff_t bestAt = near;
            for (std::ptrdiff_t lag = -reach; lag <= reach; ++lag) {
                const auto from = static_cast<std::size_t>(near + lag - lead);
                double dot = 0;
                double energy = 0;
                for (std::size_t i = 0; i < tmpl.size(); ++i) {
                    dot += static_cast<double>(tmpl[i]) * samples[from + i];
                    energy += static_cast<double>(samples[from + i]) * samples[from + i];
                }
                // Dividing by the root of the window's energy keeps a stretch from winning by
                // loudness alone. The template's own energy is the same at each lag and can be
                // left out. A silent window gets the floor score, which avoids dividing by zero
                // and never beats the starting best.
                const double score = energy > 0 ? dot / std::sqrt(energy) : -1e9;
                if (score > best) {
                    best = score;
                    // A click read at sample 48000 that fits best at lag 5, with a model onset 3
                    // samples after the model's own reading, ends at 48008, or about 1000.17 ms at
                    // 48 kHz.
                    bestAt = near + lag;
                }
            }
            // Where the model's onset falls when the two are laid over each other.
            c.atMs = 1000.0 * static_cast<double>(bestAt + modelOnset - model) / rateHz;
        }
    }
    return clicks;
}

void HeardSpread::report(const std::string& label, const std::string& how) const {
    const std::string from =
        std::to_string(intervals.size()) + " intervals from the first accented click on (" +
        std::to_string(clicks) + " clicks heard in " + std::to_string(runs) +
        (runs == 1 ? " run" : " runs") +
        "), onsets to the sample on the sink's monitor, each click matched against one of its "
        "kind; " +
        how;
    result("heard interval p99-p1, " + label, spreadMs(), "ms", from);
    // NaN means no run brought the figure, and the line is then left out.
    if (!std::isnan(thresholdSpreadMs)) {
        result("heard interval p99-p1 with threshold onsets, " + label, thresholdSpreadMs, "ms",
               "the same intervals with onsets where the level first passes a threshold above "
               "the ring before (largest over the runs): the ring of an accent reads the next "
               "click late");
    }
    result("heard interval p99-p1 between plain clicks, " + label, plainSpreadMs(), "ms",
           std::to_string(plain.size()) + " of those intervals, both ends plain");
    // Holds at most one value per run, so the spread shown is between runs, not between beats.
    resultOver("heard accent offset from the plain clicks' line, " + label, accentOffsetMs, "ms",
               "an accented onset less the line through the plain onsets (beat against time), "
               "the median of a run: the two samples' attacks differ, so part of it is the "
               "sound",
               "runs");
    result("heard interval min, " + label, minMs(), "ms", from);
    result("heard interval max, " + label, maxMs(), "ms", from);
    result("heard interval alternation, " + label, alternationMs(), "ms",
           "mean |interval[i+1] - interval[i]|, about the step when intervals alternate; " + from);
}

} // namespace ravolin::bench
