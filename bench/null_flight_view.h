#pragma once

#include "engine/flight_view.h"

#include <string>

namespace ravolin::bench {

// A flight view that draws nothing; it sums the ball's coordinates so that the work of
// computing them cannot be optimized away.
class NullFlightView final : public engine::FlightView {
public:
    void setFlightFrame(const engine::UserFrame&) override {}
    void setLabelFrame(const engine::UserFrame&) override {}
    void clearLabels() override {}
    void drawLabel(double, double, const std::string&) override {}
    void placeBall(double x, double y) override { sum = sum + x + y; }
    volatile double sum = 0;
};

} // namespace ravolin::bench
