#include "engine/heard_ball.h"

#include <algorithm>
#include <cmath>

namespace ravolin::engine {
namespace {

// More than the beats played between a beat's tick and its being heard, at any tempo and
// any output delay worth having.
constexpr std::size_t kFlightsKept = 8;
// Runs started within the time a frame may lag what is heard: a few STARTs in a row.
constexpr std::size_t kRunsKept = 4;

const Flight* latestBy(const std::deque<Flight>& flights, TickTime moment) {
    for (auto it = flights.rbegin(); it != flights.rend(); ++it) {
        if (msBetween(moment, it->launch) >= 0) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace

Flight flightFrom(const MetronomeState& state, std::int16_t position, TickTime launch, bool last) {
    return {launch,       markOf(state, position), flightSpeedFrom(state, position),
            last,         state.beatPeriodMs,      state.launchSpeed,
            state.gravity};
}

void HeardBall::startRun(TickTime start, double periodMs, const UserFrame& frame) {
    started_ = true;
    start_ = start;
    periodMs_ = periodMs;
    // The flights before `start` stay: frames showing a moment before it show them out.
    while (!flights_.empty() && msBetween(flights_.back().launch, start) >= 0) {
        flights_.pop_back();
    }
    lastLaunch_.reset();
    stopOn_.reset();
    firstFrameShown_ = false;
    firstFlightFrom_.reset();
    runs_.push_back({start, frame});
    if (runs_.size() > kRunsKept) {
        runs_.pop_front();
    }
}

void HeardBall::played(const Flight& flight) {
    flights_.push_back(flight);
    if (flights_.size() > kFlightsKept) {
        flights_.pop_front();
    }
    if (flight.last) {
        lastLaunch_ = flight.launch;
    }
}

void HeardBall::shown(TickTime moment, TickTime paintedAt) {
    if (!started_ || firstFrameShown_) {
        return;
    }
    firstFrameShown_ = true;
    if (msBetween(moment, paintedAt) > 0 && msBetween(moment, start_) > 0 &&
        msBetween(dueTime(1), moment) > 0) {
        firstFlightFrom_ = moment;
    }
}

TickTime HeardBall::dueTime(std::int64_t beat) const {
    return {start_.tick, start_.offsetMs + static_cast<double>(beat) * periodMs_};
}

std::optional<TickTime> HeardBall::lastLaunch() const {
    if (lastLaunch_) {
        return lastLaunch_;
    }
    if (stopOn_) {
        return dueTime(*stopOn_);
    }
    return std::nullopt;
}

std::optional<Flight> HeardBall::heardBy(const MetronomeState& state, TickTime moment) const {
    const double sinceStart = started_ ? msBetween(moment, start_) : -1;
    if (sinceStart >= 0 && !lastLaunch_ && periodMs_ > 0) {
        auto beat = static_cast<std::int64_t>(std::floor(sinceStart / periodMs_));
        if (stopOn_) {
            beat = std::min(beat, *stopOn_);
        }
        if (beat >= state.beatCount) {
            // Not played yet: the bar goes on from the beat to be played next.
            const std::int64_t bar = std::max<std::int16_t>(state.beatsPerBar, 1);
            const auto position =
                static_cast<std::int16_t>((state.nextBeat + (beat - state.beatCount)) % bar);
            return flightFrom(state, position, dueTime(beat), stopOn_ && beat == *stopOn_);
        }
    }
    if (const Flight* flight = latestBy(flights_, moment)) {
        return *flight;
    }
    return std::nullopt;
}

std::optional<BallPosition> HeardBall::at(const MetronomeState& state, TickTime moment) const {
    const auto flight = heardBy(state, moment);
    if (!flight) {
        return std::nullopt;
    }
    if (flight->last) {
        return BallPosition{flight->fromX, 0};
    }
    double t = msBetween(moment, flight->launch);
    if (firstFlightFrom_ && flight->launch == start_) {
        // The same arc, flown from the first frame to land on the next beat.
        t = flight->periodMs * std::max(0.0, msBetween(moment, *firstFlightFrom_)) /
            msBetween(dueTime(1), *firstFlightFrom_);
    }
    // Landed, and the next beat skipped by a long stall: it waits on the mark, not below the
    // ground.
    t = std::min(t, flight->periodMs);
    return BallPosition{flight->fromX + t * flight->speed,
                        flightHeight(flight->launchSpeed, flight->gravity, t)};
}

std::optional<UserFrame> HeardBall::frameAt(TickTime moment) const {
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
        if (msBetween(moment, it->start) >= 0) {
            return it->frame;
        }
    }
    return std::nullopt;
}

std::optional<TickTime> HeardBall::nextLanding(TickTime moment) const {
    if (settled(moment) || periodMs_ <= 0) {
        return std::nullopt;
    }
    const double sinceStart = msBetween(moment, start_);
    if (sinceStart < 0) {
        // The last run's flight, shown out up to the new run's first beat.
        if (const Flight* flight = latestBy(flights_, moment); flight && !flight->last) {
            const TickTime lands{flight->launch.tick, flight->launch.offsetMs + flight->periodMs};
            if (msBetween(lands, moment) > 0 && msBetween(start_, lands) > 0) {
                return lands;
            }
        }
        return start_;
    }
    // Beats land on the run's grid.
    const TickTime landing =
        dueTime(static_cast<std::int64_t>(std::floor(sinceStart / periodMs_)) + 1);
    if (const auto last = lastLaunch(); last && msBetween(landing, *last) > 0) {
        return *last;
    }
    return landing;
}

bool HeardBall::settled(TickTime moment) const {
    return !started_ || (lastLaunch_ && msBetween(moment, *lastLaunch_) >= 0);
}

bool HeardBall::still(const MetronomeState& state, TickTime moment) const {
    if (settled(moment)) {
        return true;
    }
    const auto flight = heardBy(state, moment);
    return !flight || flight->last;
}

} // namespace ravolin::engine
