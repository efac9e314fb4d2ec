#include "engine/heard_ball.h"

#include <algorithm>
#include <cmath>

namespace ravolin::engine {
namespace {

// More than the beats played between a beat's tick and its being heard, at any tempo and
// any output delay worth having.
constexpr std::size_t kFlightsKept = 8;

} // namespace

void HeardBall::startRun(TickTime start, double periodMs) {
    started_ = true;
    start_ = start;
    periodMs_ = periodMs;
    flights_.clear();
    lastLaunch_.reset();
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

const Flight* HeardBall::heardBy(TickTime moment) const {
    for (auto it = flights_.rbegin(); it != flights_.rend(); ++it) {
        if (msBetween(moment, it->launch) >= 0) {
            return &*it;
        }
    }
    return nullptr;
}

std::optional<BallPosition> HeardBall::at(const MetronomeState& state, TickTime moment) const {
    const Flight* flight = heardBy(moment);
    if (!flight) {
        return std::nullopt;
    }
    if (flight->last) {
        return BallPosition{flight->fromX, 0};
    }
    // Landed, and the next beat not played yet: it waits on the mark, not below the ground.
    const double t = std::min(msBetween(moment, flight->launch), state.beatPeriodMs);
    return BallPosition{flight->fromX + t * flight->speed, flightHeight(state, t)};
}

std::optional<TickTime> HeardBall::nextLanding(TickTime moment) const {
    if (settled(moment) || periodMs_ <= 0) {
        return std::nullopt;
    }
    // Beats land on the run's grid; the first is due as the run starts.
    const double sinceStart = msBetween(moment, start_);
    const double beats = sinceStart < 0 ? 0 : std::floor(sinceStart / periodMs_) + 1;
    const TickTime landing{start_.tick, start_.offsetMs + beats * periodMs_};
    if (lastLaunch_ && msBetween(landing, *lastLaunch_) > 0) {
        return *lastLaunch_;
    }
    return landing;
}

bool HeardBall::settled(TickTime moment) const {
    return !started_ || (lastLaunch_ && msBetween(moment, *lastLaunch_) >= 0);
}

bool HeardBall::still(TickTime moment) const {
    return settled(moment) || !heardBy(moment);
}

} // namespace ravolin::engine
