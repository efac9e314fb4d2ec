#include "ui/fonts.h"

#include "engine/flight_view.h"

namespace ravolin::ui {

void installFontSubstitutes() {
    QFont::insertSubstitution(QString::fromUtf8(kPropGothic), "IPAPGothic");
    QFont::insertSubstitution(QString::fromUtf8(engine::kLabelFontFamily), "IPAGothic");
}

QFont propGothic(int pointSize, bool bold) {
    return QFont(QString::fromUtf8(kPropGothic), pointSize, bold ? QFont::Bold : QFont::Normal);
}

} // namespace ravolin::ui
