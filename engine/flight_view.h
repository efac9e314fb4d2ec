#pragma once

#include <string>

namespace ravolin::engine {

// A panel's logical coordinates at its four edges. top > bottom means y grows upwards.
struct UserFrame {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    friend bool operator==(const UserFrame&, const UserFrame&) = default;
};

// What the engine draws on: the flight panel with the ball, and the label strip below it.
class FlightView {
public:
    virtual ~FlightView() = default;
    virtual void setFlightFrame(const UserFrame& frame) = 0;
    virtual void setLabelFrame(const UserFrame& frame) = 0;
    virtual void clearLabels() = 0;
    // Draws text with its top-left corner at (x, y) of the label strip's frame.
    virtual void drawLabel(double x, double y, const std::string& text) = 0;
    // Moves the ball image so that its top-left corner is at (x, y) of the flight frame.
    virtual void placeBall(double x, double y) = 0;
};

} // namespace ravolin::engine
