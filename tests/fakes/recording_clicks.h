#pragma once

#include "engine/click_scheduler.h"
#include "tests/fakes/recording_midi_out.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ravolin::test {

// Keeps every click scheduled, with the clock reading at the hand-over and the moment it
// belongs to, and every cancel. Given a device, it also sends each click there as it comes,
// as a port that is both would sound it, so that a test reads one stream of messages.
class RecordingClicks final : public engine::ClickScheduler {
public:
    struct Scheduled {
        std::uint32_t packed;
        std::int32_t atMs;
        engine::TickTime due;
        friend bool operator==(const Scheduled&, const Scheduled&) = default;
    };

    explicit RecordingClicks(
        std::function<std::int32_t()> now = [] { return 0; }, RecordingMidiOut* device = nullptr)
        : now_(std::move(now)), device_(device) {}

    void schedule(engine::ShortMessage message, engine::TickTime due) override {
        scheduled.push_back({message.packed, now_(), due});
        if (device_) {
            device_->send(message);
        }
    }
    void cancelFrom(engine::TickTime from) override { cancels.push_back(from); }
    double lookAheadMs() const override { return lookAhead; }
    void setRunGoing(bool going) override {
        runGoing = going;
        runsStarted += going ? 1 : 0;
    }
    double heardDelayMs() const override { return heardDelay; }

    // Shorter than the program's output asks (sound::kLookAheadMs, 250 ms), which keeps the
    // engine tests' tables short: a click goes out on one of the last few ticks before its
    // beat. 0 plays the part of an output without a clock.
    double lookAhead = 50;
    double heardDelay = 50;
    bool runGoing = false;
    int runsStarted = 0;
    std::vector<Scheduled> scheduled;
    std::vector<engine::TickTime> cancels;

private:
    std::function<std::int32_t()> now_;
    RecordingMidiOut* device_;
};

} // namespace ravolin::test
