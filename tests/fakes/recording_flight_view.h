/*
 * Keeps what is drawn for a test to inspect: labels holds those drawn since the last clear, while
 * balls grows with every placement.
 */
#pragma once

#include "engine/flight_view.h"

#include <optional>
#include <string>
#include <vector>

namespace ravolin::test {

class RecordingFlightView final : public engine::FlightView {
public:
    struct Label {
        double x;
        double y;
        std::string text;
        friend bool operator==(const Label&, const Label&) = default;
    };
    struct Point {
        double x;
        double y;
    };

    void setFlightFrame(const engine::UserFrame& frame) override { flightFrame = frame; }
    void setLabelFrame(const engine::UserFrame& frame) override { labelFrame = frame; }
    void clearLabels() override {
        labels.clear();
        ++clears;
    }
    void drawLabel(double x, double y, const std::string& text) override {
        labels.push_back({x, y, text});
    }
    void placeBall(double x, double y) override { balls.push_back({x, y}); }

    // Needs at least one placeBall first: back() on an empty vector is undefined.
    Point ball() const { return balls.back(); }

    // Empty until setFlightFrame is first called; later calls overwrite it, so just the latest
    // frame is kept.
    std::optional<engine::UserFrame> flightFrame;
    std::optional<engine::UserFrame> labelFrame;
    std::vector<Label> labels;
    std::vector<Point> balls;
    int clears = 0;
};

} // namespace ravolin::test
