// How the captions render, at the scale factor CTest sets for this run (QT_SCALE_FACTOR is
// read when the QApplication is made, so each scale is a run of its own).

#include "tests/ui/window_rig.h"

#include "ui/fonts.h"

#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

namespace ravolin::ui {
namespace {

using ravolin::test::WindowRig;

// Bold over regular ink of the same text: FreeType's emboldening gives about 1.5 at every
// size; the too-weak bold of a scaled screen gave 1.26 at a scale of 2 and 1.34 at 1.5.
constexpr double kMinBoldInkRatio = 1.4;

double expectedScale() {
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    return scale ? std::atof(scale) : 1.0;
}

// A widget as the screen shows it, at device pixels.
QImage shot(QWidget& widget, QRect rect = QRect()) {
    QApplication::processEvents();
    return widget.grab(rect.isNull() ? widget.rect() : rect)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Ink in logical px²: how much darker than `background` the image is, summed and divided by
// the device pixels per logical pixel, so that the figure does not change with the scale.
double ink(const QImage& image, const QImage& background) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            sum += std::max(0, qGray(background.pixel(x, y)) - qGray(image.pixel(x, y))) / 255.0;
        }
    }
    const double ratio = image.devicePixelRatio();
    return sum / (ratio * ratio);
}

bool isInk(QRgb pixel, int threshold = 160) {
    return qGray(pixel) < threshold;
}

// Rows (logical pixels, from the image's top) that hold ink in the column range.
std::vector<int> inkRows(const QImage& image, int fromX, int toX, int threshold = 160) {
    const double ratio = image.devicePixelRatio();
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = static_cast<int>(fromX * ratio); x < static_cast<int>(toX * ratio); ++x) {
            if (isInk(image.pixel(x, y), threshold)) {
                rows.push_back(static_cast<int>(y / ratio));
                break;
            }
        }
    }
    return rows;
}

// The caption's ink: the button against itself without a caption.
double captionInk(QPushButton& button) {
    const QString caption = button.text();
    const QImage withCaption = shot(button);
    button.setText(QString());
    const QImage without = shot(button);
    button.setText(caption);
    return ink(withCaption, without);
}

double boldOverRegular(QPushButton& button) {
    const QFont bold = button.font();
    const double boldInk = captionInk(button);
    QFont regular = bold;
    regular.setBold(false);
    button.setFont(regular);
    const double regularInk = captionInk(button);
    button.setFont(bold);
    return boldInk / regularInk;
}

TEST(CaptionLookTest, RunsAtTheScaleCTestSet) {
    WindowRig rig;
    EXPECT_DOUBLE_EQ(rig.window->devicePixelRatioF(), expectedScale());
}

TEST(CaptionLookTest, StartStopCaptionIsBold) {
    WindowRig rig;
    QPushButton& start = *rig.startButton();
    EXPECT_EQ(QFontInfo(start.font()).family(), "IPAPGothic");
    EXPECT_EQ(QFontInfo(start.font()).pointSize(), 12);
    for (const char* caption : {"START", "STOP"}) {
        start.setText(caption);
        const double ratio = boldOverRegular(start);
        EXPECT_GT(ratio, kMinBoldInkRatio) << caption;
        std::printf("[ scale %.1f ] %s bold/regular ink %.2f\n", expectedScale(), caption, ratio);
    }
    rig.withTuneDialog([](QDialog& dialog) {
        auto* tone = dialog.findChild<QPushButton*>("btn_tune_on");
        EXPECT_GT(boldOverRegular(*tone), kMinBoldInkRatio) << "the tuning dialog's START";
        dialog.reject();
    });
}

// The beat labels as the strip under the panel draws them: bold IPAGothic 18 pt.
TEST(CaptionLookTest, BeatLabelsAreBold) {
    installFontSubstitutes();
    auto inkOf = [](bool bold) {
        FlightPanel strip;
        FlightPanel empty;
        for (FlightPanel* panel : {&strip, &empty}) {
            panel->setBackground(Qt::white);
            panel->resize(160, 40);
            panel->show();
        }
        const QFont font(QString::fromUtf8(ui::kLabelFontFamily), ui::kLabelFontPointSize,
                         bold ? QFont::Bold : QFont::Normal);
        EXPECT_EQ(QFontInfo(font).family(), "IPAGothic");
        strip.addLabel({4, 4}, "1234", font);
        return ink(shot(strip), shot(empty));
    };
    EXPECT_TRUE(ui::kLabelFontBold);
    const double ratio = inkOf(true) / inkOf(false);
    EXPECT_GT(ratio, kMinBoldInkRatio);
    std::printf("[ scale %.1f ] beat labels bold/regular ink %.2f\n", expectedScale(), ratio);
}

// The window's colour: the commonest grey in the image.
int backgroundGrey(const QImage& image) {
    std::vector<int> count(256, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++count[static_cast<std::size_t>(qGray(image.pixel(x, y)))];
        }
    }
    return static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
}

// The first row (logical pixels) drawn darker than the background across the columns
// [fromX, toX): a frame's top line.
std::optional<int> topLine(const QImage& image, int fromX, int toX) {
    const int background = backgroundGrey(image);
    const double ratio = image.devicePixelRatio();
    const int left = static_cast<int>(fromX * ratio);
    const int right = static_cast<int>(toX * ratio);
    for (int y = 0; y < image.height(); ++y) {
        int dark = 0;
        for (int x = left; x < right; ++x) {
            dark += qGray(image.pixel(x, y)) < background - 12 ? 1 : 0;
        }
        if (dark * 5 >= (right - left) * 4) {
            return static_cast<int>(y / ratio);
        }
    }
    return std::nullopt;
}

// A frame's top line runs through the middle of its caption, above its first option button.
void expectLineThroughCaption(QWidget& window, QGroupBox& frame, QWidget& firstOption) {
    const QImage image = shot(window, QRect(frame.pos(), QSize(frame.width(), frame.height())));
    const int captionRight = 8 + frame.fontMetrics().horizontalAdvance(frame.title());
    const std::optional<int> line = topLine(image, captionRight + 4, frame.width() - 4);
    ASSERT_TRUE(line) << "no top line";
    // The caption: the first run of rows with ink over its columns.
    std::vector<int> caption = inkRows(image, 0, captionRight);
    ASSERT_FALSE(caption.empty()) << "no caption";
    const auto gap = std::adjacent_find(caption.begin(), caption.end(),
                                        [](int above, int below) { return below > above + 1; });
    caption.erase(gap == caption.end() ? gap : gap + 1, caption.end());
    EXPECT_GT(*line, caption.front()) << "the line runs above the caption";
    EXPECT_LT(*line, caption.back()) << "the caption floats above the line";
    const std::vector<int> option =
        inkRows(shot(window, firstOption.geometry()), 0, firstOption.width());
    ASSERT_FALSE(option.empty());
    EXPECT_GT(firstOption.y() + option.front(), frame.y() + *line + 1)
        << firstOption.objectName().toStdString() << " sits across the line";
}

TEST(CaptionLookTest, FrameLinesRunThroughTheirCaptions) {
    WindowRig rig;
    auto* sound = rig.find<QGroupBox>("Frame1");
    ASSERT_NE(sound, nullptr);
    expectLineThroughCaption(*rig.window, *sound, *rig.find<QWidget>("sound_switch_0"));
    rig.withTuneDialog([](QDialog& dialog) {
        auto* pitch = dialog.findChild<QGroupBox*>("Frame1");
        ASSERT_NE(pitch, nullptr);
        expectLineThroughCaption(dialog, *pitch, *dialog.findChild<QWidget*>("Hz_switch_0"));
        dialog.reject();
    });
}

// The caption of "ON" ends clear of the circle of "OFF".
TEST(CaptionLookTest, OnCaptionKeepsClearOfTheOffCircle) {
    WindowRig rig;
    auto* on = rig.find<QRadioButton>("sound_switch_0");
    auto* off = rig.find<QRadioButton>("sound_switch_1");
    const QRect both = on->geometry().united(off->geometry());
    const QImage image = shot(*rig.window, both);
    const double ratio = image.devicePixelRatio();
    // Columns with ink, in logical pixels from the left of "ON".
    std::vector<bool> column(static_cast<std::size_t>(both.width()), false);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (isInk(image.pixel(x, y), 200)) {
                column[static_cast<std::size_t>(x / ratio)] = true;
                break;
            }
        }
    }
    // The circle of "OFF" starts just inside its button; "ON" ends at the last ink before.
    const auto inkAt = [&](int x) { return column[static_cast<std::size_t>(x)]; };
    int circle = off->x() - both.x();
    while (circle < both.width() - 1 && !inkAt(circle)) {
        ++circle;
    }
    int textEnd = circle - 1;
    while (textEnd > 0 && !inkAt(textEnd)) {
        --textEnd;
    }
    const int gap = circle - textEnd - 1;
    std::printf("[ scale %.1f ] gap from ON to the OFF circle %d px\n", expectedScale(), gap);
    EXPECT_GE(gap, 4);
}

} // namespace
} // namespace ravolin::ui
