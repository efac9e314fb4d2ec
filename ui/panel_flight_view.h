/*
 * Forwards the engine's calls to two panels: the ball goes to one and the labels to the other,
 * each under its own user frame.
 */
#pragma once

#include "engine/flight_view.h"
#include "ui/flight_panel.h"

#include <QFont>

namespace ravolin::ui {

// The engine's drawing operations on the main window's two panels.
class PanelFlightView final : public engine::FlightView {
public:
    PanelFlightView(FlightPanel& flight, FlightPanel& labels);

    void setFlightFrame(const engine::UserFrame& frame) override { flight_.setUserFrame(frame); }
    void setLabelFrame(const engine::UserFrame& frame) override { labels_.setUserFrame(frame); }
    void clearLabels() override { labels_.clearLabels(); }
    void drawLabel(double x, double y, const std::string& text) override;
    void placeBall(double x, double y) override { flight_.placeBall({x, y}); }

private:
    // Both panels are held by reference, not owned, so they must outlive this view.
    FlightPanel& flight_;
    FlightPanel& labels_;
    QFont labelFont_;
};

} // namespace ravolin::ui
