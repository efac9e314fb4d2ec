/*
 * Records how the beat timer is armed and disarmed; nothing here fires, so a test delivers ticks
 * itself.
 */
#pragma once

#include "engine/beat_timer.h"

namespace ravolin::test {

class FakeBeatTimer final : public engine::BeatTimer {
public:
    void arm(int ms) override {
        armed = true;
        intervalMs = ms;
        ++arms;
    }
    void disarm() override { armed = false; }

    bool armed = false;
    int intervalMs = 0;
    int arms = 0;
};

} // namespace ravolin::test
