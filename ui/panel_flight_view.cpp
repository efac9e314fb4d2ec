/*
 * Turns each label request into a call on the labels panel, converting UTF-8 text to a QString and
 * reusing one font built at construction.
 */
#include "ui/panel_flight_view.h"

#include "ui/fonts.h"

namespace ravolin::ui {

PanelFlightView::PanelFlightView(FlightPanel& flight, FlightPanel& labels)
    : flight_(flight), labels_(labels),
      labelFont_(QString::fromUtf8(kLabelFontFamily), kLabelFontPointSize,
                 kLabelFontBold ? QFont::Bold : QFont::Normal) {}

void PanelFlightView::drawLabel(double x, double y, const std::string& text) {
    labels_.addLabel({x, y}, QString::fromStdString(text), labelFont_);
}

} // namespace ravolin::ui
