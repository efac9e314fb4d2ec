#include "tests/e2e/ball_track.h"

#include "tests/support/audio_analysis.h"
#include "tests/support/statistics.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ravolin::e2e {
namespace {

// The user frame's bounds, in marks and in peak heights.
constexpr double kLeftMarks = -0.05; // times h
constexpr double kRightMarks = 1.1;  // times h
constexpr double kTopPeaks = 1.05;
constexpr double kBottomPeaks = -0.12;
// A picture this close to an arc's curve (it is drawn rounded to whole pixels) is on it.
constexpr double kOnCurvePx = 3;
// Grabs 1 ms apart place a picture within half of that.
constexpr double kWellTimedMs = 1;
// More than rounding to whole pixels moves a picture.
constexpr double kBetterArcPx = 1;

} // namespace

PanelGeometry PanelGeometry::ofPanel(int width, int height, int beatsPerBar) {
    PanelGeometry g;
    g.innerWidth = width - 2;
    g.innerHeight = height - 2;
    g.beatsPerBar = beatsPerBar;
    return g;
}

double PanelGeometry::centreX(double marks) const {
    const double h = beatsPerBar - 1;
    return innerLeft + innerWidth * (marks - kLeftMarks * h) / ((kRightMarks - kLeftMarks) * h) +
           kBallHalfPx;
}

double PanelGeometry::groundY() const {
    return innerTop + innerHeight * kTopPeaks / (kTopPeaks - kBottomPeaks) + kBallHalfPx;
}

double PanelGeometry::peakPx() const {
    return innerHeight / (kTopPeaks - kBottomPeaks);
}

BallTrack::BallTrack(std::vector<BallSample> samples, PanelGeometry geometry, double beatPeriodMs)
    : geometry_(geometry), periodMs_(beatPeriodMs) {
    std::sort(samples.begin(), samples.end(),
              [](const BallSample& a, const BallSample& b) { return a.atMs < b.atMs; });
    const BallSample* before = nullptr;
    for (const auto& s : samples) {
        const bool same = before && s.found == before->found && s.whole == before->whole &&
                          (!s.found || (s.x == before->x && s.y == before->y));
        if (!same) {
            // The picture went up after the grab before began reading and before this one
            // finished: a grab the X server kept waiting says little of the moment.
            const double last = s.atMs + s.tookMs / 2;
            const double from = before ? (before->atMs - before->tookMs / 2 + last) / 2 : s.atMs;
            const bool whole = s.found && s.whole;
            pictures_.push_back(
                {from, before ? last - from : 0, whole, s.x, s.y, s.found && !s.whole});
        }
        before = &s;
    }
    findFlights();
}

double BallTrack::heightAt(double tau) const {
    return 4 * tau * (periodMs_ - tau) / (periodMs_ * periodMs_);
}

double BallTrack::xAt(int fromMark, int toMark, double tau) const {
    return geometry_.centreX(fromMark + (toMark - fromMark) * tau / periodMs_);
}

bool BallTrack::onMark(const Picture& p, int mark) const {
    return p.found && std::abs(p.x - geometry_.centreX(mark)) <= kOnMarkTolerancePx &&
           std::abs(p.y - geometry_.groundY()) <= kOnMarkTolerancePx;
}

std::optional<BallTrack::Candidate> BallTrack::nearestOn(const Picture& p, int fromMark,
                                                         double fromTau, double toTau) const {
    const int last = geometry_.beatsPerBar - 1;
    const int to = fromMark == last ? 0 : fromMark + 1;
    const double heightPx = geometry_.groundY() - p.y;
    const auto distance = [&](double tau) {
        const double dx = p.x - xAt(fromMark, to, tau);
        const double dy = heightPx - geometry_.peakPx() * heightAt(tau);
        return std::hypot(dx, dy);
    };
    fromTau = std::max(0.0, fromTau);
    toTau = std::min(periodMs_, toTau);
    if (fromTau > toTau) {
        return std::nullopt;
    }
    // Coarsely along the arc, then finely around the nearest point.
    constexpr int kSteps = 400;
    const double step = (toTau - fromTau) / kSteps;
    double nearest = fromTau;
    double nearestDistance = 1e300;
    for (int i = 0; i <= kSteps; ++i) {
        const double tau = fromTau + step * i;
        if (const double d = distance(tau); d < nearestDistance) {
            nearestDistance = d;
            nearest = tau;
        }
    }
    double low = std::max(fromTau, nearest - step);
    double high = std::min(toTau, nearest + step);
    for (int i = 0; i < 40; ++i) {
        const double a = low + (high - low) / 3;
        const double b = high - (high - low) / 3;
        if (distance(a) < distance(b)) {
            high = b;
        } else {
            low = a;
        }
    }
    const double tau = (low + high) / 2;
    const double d = distance(tau);
    if (d > kOnCurvePx) {
        return std::nullopt;
    }
    return Candidate{fromMark, to, tau, d};
}

std::optional<BallTrack::Candidate> BallTrack::bestFlightFor(const Picture& p) const {
    // A picture that starts an arc is most likely near its start: where one arc's end and the
    // next one's start look alike (two beats a bar: the same pixels), the start is taken.
    std::optional<Candidate> best;
    for (int from = 0; from < geometry_.beatsPerBar; ++from) {
        const auto c = nearestOn(p, from, 0, periodMs_);
        if (!c) {
            continue;
        }
        const bool alike = best && std::abs(c->distance - best->distance) <= kBetterArcPx;
        if (!best || (alike ? c->tau < best->tau : c->distance < best->distance)) {
            best = c;
        }
    }
    return best;
}

void BallTrack::findFlights() {
    std::vector<std::vector<const Picture*>> groups;
    std::vector<Flight> found;
    std::vector<double> launches; // of the flight being gathered
    // A picture goes on the arc under way if it lies on it within this of the moment the
    // arc's launch so far gives it.
    constexpr double kSameFlightMs = 4;
    // What a launch found from a few pictures may be off by.
    constexpr double kPastLandingMs = 0.5;
    for (const auto& p : pictures_) {
        if (!p.found) {
            continue;
        }
        bool ground = false;
        for (int m = 0; m < geometry_.beatsPerBar; ++m) {
            ground = ground || onMark(p, m);
        }
        // On a mark the ball is at both ends of two arcs, and a resting ball at neither.
        if (ground) {
            continue;
        }
        // Where two arcs cross (a step's apex and the return's), the one under way goes on.
        std::optional<Candidate> c;
        if (!found.empty()) {
            // Off the ground after its arc has come down, the ball is on the next one.
            const double tau = p.fromMs - test::median(launches);
            const double within = kSameFlightMs;
            if (tau <= periodMs_ + kPastLandingMs) {
                c = nearestOn(p, found.back().fromMark, tau - within, tau + within);
            }
        }
        // Unless another arc holds the picture much better: where an arc lands and the next
        // leaves, the picture just after the relaunch lies near the end of both.
        const auto best = bestFlightFor(p);
        const bool continues = c.has_value() && !(best && best->fromMark != c->fromMark &&
                                                  best->distance + kBetterArcPx < c->distance);
        if (!continues) {
            c = best;
        }
        if (!c) {
            continue;
        }
        const double launch = p.fromMs - c->tau;
        if (!continues) {
            found.push_back({});
            found.back().fromMark = c->fromMark;
            found.back().toMark = c->toMark;
            groups.emplace_back();
            launches.clear();
        }
        groups.back().push_back(&p);
        launches.push_back(launch);
    }
    // A picture that went up while the grabs had stalled can break an arc in two: pieces of
    // one arc have the same start and launches a few ms apart at most.
    constexpr double kSamePiecesMs = 10;
    std::vector<std::vector<const Picture*>> merged;
    std::vector<Flight> arcs;
    std::vector<double> mergedLaunch;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // A stray picture or two (one caught between arcs) is no arc, nor a break in one.
        if (groups[i].size() < 3) {
            continue;
        }
        std::vector<double> own;
        for (const Picture* p : groups[i]) {
            own.push_back(
                p->fromMs -
                nearestOn(*p, found[i].fromMark, 0, periodMs_).value_or(Candidate{0, 0, 0, 0}).tau);
        }
        const double launch = test::median(own);
        if (!arcs.empty() && arcs.back().fromMark == found[i].fromMark &&
            std::abs(launch - mergedLaunch.back()) < kSamePiecesMs) {
            merged.back().insert(merged.back().end(), groups[i].begin(), groups[i].end());
            continue;
        }
        arcs.push_back(found[i]);
        merged.push_back(groups[i]);
        mergedLaunch.push_back(launch);
    }
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        // A flight needs pictures on both sides of its apex, or a few near the ground, to fix
        // its launch; fewer than four cannot.
        if (merged[i].size() < 4) {
            continue;
        }
        fit(arcs[i], merged[i]);
        flights_.push_back(arcs[i]);
    }
}

void BallTrack::fit(Flight& flight, const std::vector<const Picture*>& all) const {
    flight.periodMs = periodMs_;
    flight.frames = static_cast<int>(all.size());
    flight.firstMs = all.front()->fromMs;
    flight.lastMs = all.back()->fromMs;
    // A picture that went up while no grab looked is known to its moment only loosely.
    std::vector<const Picture*> pictures;
    for (const Picture* p : all) {
        if (p->uncertaintyMs <= kWellTimedMs) {
            pictures.push_back(p);
        }
    }
    if (pictures.size() < 4) {
        pictures = all;
    }
    std::vector<double> byX;
    for (const Picture* p : pictures) {
        const double share =
            (p->x - geometry_.centreX(flight.fromMark)) /
            (geometry_.centreX(flight.toMark) - geometry_.centreX(flight.fromMark));
        byX.push_back(p->fromMs - share * periodMs_);
    }
    flight.launchByXMs = test::median(byX);
    // The heights' squared residual for a launch, with the best scale for it.
    const auto residual = [&](double launch, double* scale) {
        double hg = 0;
        double gg = 0;
        for (const Picture* p : pictures) {
            const double g = heightAt(p->fromMs - launch);
            hg += (geometry_.groundY() - p->y) * g;
            gg += g * g;
        }
        const double a = gg > 0 ? std::max(0.0, hg / gg) : 0;
        double sum = 0;
        for (const Picture* p : pictures) {
            const double e = (geometry_.groundY() - p->y) - a * heightAt(p->fromMs - launch);
            sum += e * e;
        }
        if (scale) {
            *scale = a;
        }
        return sum;
    };
    const double around = flight.launchByXMs;
    const double reach = std::max(20.0, 0.05 * periodMs_);
    double best = around;
    double bestSum = 1e300;
    for (double t = around - reach; t <= around + reach; t += 0.05) {
        if (const double sum = residual(t, nullptr); sum < bestSum) {
            bestSum = sum;
            best = t;
        }
    }
    double low = best - 0.05;
    double high = best + 0.05;
    for (int i = 0; i < 40; ++i) {
        const double a = low + (high - low) / 3;
        const double b = high - (high - low) / 3;
        if (residual(a, nullptr) < residual(b, nullptr)) {
            high = b;
        } else {
            low = a;
        }
    }
    flight.launchMs = (low + high) / 2;
    double scale = 0;
    const double sum = residual(flight.launchMs, &scale);
    flight.peakPx = scale;
    flight.rmsPx = std::sqrt(sum / static_cast<double>(pictures.size()));
}

std::vector<Flight> BallTrack::flights(double fromMs, double toMs) const {
    std::vector<Flight> inside;
    for (const auto& f : flights_) {
        if (f.launchMs >= fromMs && f.launchMs < toMs) {
            inside.push_back(f);
        }
    }
    return inside;
}

ShownBeat BallTrack::firstOnMark(int mark, double afterMs, double beforeMs) const {
    ShownBeat beat;
    beat.mark = mark;
    for (const auto& p : pictures_) {
        if (p.fromMs > afterMs && p.fromMs < beforeMs && onMark(p, mark)) {
            beat.onMarkMs = p.fromMs;
            beat.onMarkUncertaintyMs = p.uncertaintyMs;
            break;
        }
    }
    return beat;
}

std::vector<ShownBeat> BallTrack::beats(const std::vector<Flight>& flights, double startMs) const {
    std::vector<ShownBeat> shown;
    if (flights.empty()) {
        return shown;
    }
    shown.push_back(firstOnMark(flights.front().fromMark, startMs, flights.front().firstMs));
    for (std::size_t j = 0; j < flights.size(); ++j) {
        const double after = flights[j].launchMs + periodMs_ / 2;
        const double before =
            j + 1 < flights.size() ? flights[j + 1].firstMs : flights[j].launchMs + 2 * periodMs_;
        shown.push_back(firstOnMark(flights[j].toMark, after, before));
    }
    return shown;
}

GridFit BallTrack::grid(const std::vector<Flight>& flights) const {
    GridFit g;
    g.flights = static_cast<int>(flights.size());
    if (flights.size() < 2) {
        return g;
    }
    std::vector<std::pair<double, double>> points;
    for (const auto& f : flights) {
        points.emplace_back(std::round((f.launchMs - flights.front().launchMs) / periodMs_),
                            f.launchMs);
    }
    const auto line = test::fitLine(points);
    g.periodMs = line.slope;
    double low = 1e300;
    double high = -1e300;
    for (const auto& [k, ms] : points) {
        const double r = ms - line.at(k);
        g.residualsMs.push_back(r);
        g.maxResidualMs = std::max(g.maxResidualMs, std::abs(r));
        low = std::min(low, r);
        high = std::max(high, r);
    }
    g.peakToPeakMs = high - low;
    return g;
}

std::vector<std::size_t> BallTrack::cutShort(const std::vector<Flight>& flights,
                                             double marginMs) const {
    std::vector<std::size_t> cut;
    for (std::size_t j = 1; j < flights.size(); ++j) {
        const double gap = flights[j].launchMs - flights[j - 1].launchMs;
        // Only flights that follow one another; a missing one leaves a gap of two periods.
        if (gap < 1.5 * periodMs_ && gap < periodMs_ - marginMs) {
            cut.push_back(j);
        }
    }
    return cut;
}

std::optional<BallTrack::Shown> BallTrack::firstMotionAfter(double ms) const {
    const Picture* before = nullptr;
    for (const auto& p : pictures_) {
        if (p.fromMs <= ms) {
            before = &p;
            continue;
        }
        const bool moved = !before || p.found != before->found || p.torn ||
                           (p.found && std::hypot(p.x - before->x, p.y - before->y) > 1);
        if (moved) {
            return Shown{p.fromMs, p.uncertaintyMs};
        }
    }
    return std::nullopt;
}

double BallTrack::positionsPerSecond(double fromMs, double toMs) const {
    const auto count = std::count_if(pictures_.begin(), pictures_.end(), [&](const Picture& p) {
        return p.found && p.fromMs >= fromMs && p.fromMs < toMs;
    });
    return toMs > fromMs ? static_cast<double>(count) * 1000 / (toMs - fromMs) : 0;
}

std::optional<BallTrack::Still> BallTrack::longestStill(double fromMs, double toMs,
                                                        bool inAir) const {
    std::optional<Still> longest;
    const Picture* shown = nullptr;
    const auto close = [&](double untilMs) {
        const bool counts = shown->fromMs >= fromMs && shown->fromMs < toMs &&
                            (!inAir || shown->y < geometry_.groundY() - kOnMarkTolerancePx);
        if (counts && (!longest || untilMs - shown->fromMs > longest->ms)) {
            longest = Still{shown->fromMs, untilMs - shown->fromMs};
        }
    };
    for (const Picture& p : pictures_) {
        if (!p.found) {
            continue;
        }
        if (shown) {
            close(p.fromMs);
        }
        shown = &p;
    }
    return longest;
}

} // namespace ravolin::e2e
