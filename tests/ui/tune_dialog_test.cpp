/*
 * Drives the tuning dialog through the whole program on a recording MIDI port and checks its
 * layout, the messages its tone sends and the ways it closes. Opening the dialog blocks in a modal
 * loop, so the checks run in a callback that WindowRig starts from a timer inside that loop. The
 * callback clicks the controls, and once the dialog has closed the test compares the recorded
 * messages with an exact list. The beat clock is manual and moves only when stepped, while the
 * dialog's own closing timer runs in real time.
 */
#include "tests/ui/window_rig.h"

#include "ui/fonts.h"
#include "ui/twips.h"

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QRadioButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace ravolin::ui {
namespace {

using ravolin::test::WindowRig;

// The status byte is the lowest one and its low four bits are the channel, so 0x7F4590 is kept
// while the click 0x7F2599, on channel 10, is dropped.
std::vector<std::uint32_t> toneMessages(const ravolin::test::RecordingMidiOut& midi) {
    std::vector<std::uint32_t> tone;
    for (auto m : midi.packed()) {
        if ((m & 0x0F) == 0 && m != 0x14C0) { // channel 1, past the start-up program change
            tone.push_back(m);
        }
    }
    return tone;
}

QPushButton* button(QDialog& dialog, const char* name) {
    return dialog.findChild<QPushButton*>(name);
}

TEST(TuneDialogTest, LayoutCaptionsAndFocus) {
    WindowRig rig;
    rig.withTuneDialog([](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), "frm_tune");
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("チューニング"));
        EXPECT_TRUE(dialog.isModal());
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
        // The designed outer width; the designed height inside the frame, which the seven
        // pitches fill; and no resizing, which would only show empty space.
        const QMargins frame = dialog.windowHandle()->frameMargins();
        // At 15 twips to a pixel this is 212 wide with the frame included, but 160 high without
        // it.
        EXPECT_EQ(dialog.frameGeometry().size(),
                  QSize(toPixels(3180), toPixels(2400) + frame.top() + frame.bottom()));
        EXPECT_EQ(dialog.height(), toPixels(2400));
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
        EXPECT_EQ(button(dialog, "btn_tune_on")->geometry(), twipRect(1680, 360, 1215, 735));
        EXPECT_EQ(button(dialog, "btn_tune_close")->geometry(), twipRect(1680, 1560, 1215, 495));
        EXPECT_TRUE(button(dialog, "btn_tune_on")->font().bold());
        EXPECT_EQ(QFontInfo(button(dialog, "btn_tune_on")->font()).family(), "IPAPGothic");
        const char* captions[] = {"+3", "+2", "+1", " 0", "-1", "-2", "-3"};
        for (int i = 0; i < 7; ++i) {
            auto* option = dialog.findChild<QRadioButton*>(QString("Hz_switch_%1").arg(i));
            // A failed ASSERT leaves only this callback, and the dialog then stays up until its
            // own timer closes it.
            ASSERT_NE(option, nullptr);
            EXPECT_EQ(option->text(), captions[i]);
            // Rows are 240 twips apart but 255 high, so neighbours overlap by one pixel.
            EXPECT_EQ(option->geometry(), twipRect(480, 480 + 240 * i, 735, 255));
            EXPECT_EQ(option->isChecked(), i == 3);
        }
        EXPECT_EQ(QApplication::focusWidget(), button(dialog, "btn_tune_on"));
        EXPECT_EQ(button(dialog, "btn_tune_on")->nextInFocusChain(),
                  button(dialog, "btn_tune_close"));
        // The callback has to end the dialog, because withTuneDialog returns only after the modal
        // loop does.
        button(dialog, "btn_tune_close")->click();
    });
    // Never started in this program: the note-off names note 0.
    EXPECT_EQ(toneMessages(rig.midi()), (std::vector<std::uint32_t>{0x0080}));
}

TEST(TuneDialogTest, ToneAndPitchWhileTheMetronomeKeepsBeating) {
    WindowRig rig;
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    std::size_t clicksBefore = 0;
    rig.withTuneDialog([&](QDialog& dialog) {
        // Taken with the dialog already up, so clicks sent before it opened are not counted below.
        clicksBefore = rig.midi().sent.size();
        QTest::mouseClick(button(dialog, "btn_tune_on"), Qt::LeftButton);
        EXPECT_EQ(button(dialog, "btn_tune_on")->text(), "STOP");
        QTest::mouseClick(dialog.findChild<QRadioButton*>("Hz_switch_0"), Qt::LeftButton);
        const QPoint ball = rig.flightPanel()->ballPixel();
        // 80 ticks of 20 ms, fired by hand from inside the dialog's modal loop.
        rig.step(1600);
        EXPECT_NE(rig.flightPanel()->ballPixel(), ball) << "the ball stopped behind the dialog";
        QTest::mouseClick(button(dialog, "btn_tune_on"), Qt::LeftButton);
        EXPECT_EQ(button(dialog, "btn_tune_on")->text(), "START");
        EXPECT_EQ(QApplication::focusWidget(), button(dialog, "btn_tune_close"));
        QTest::mouseClick(button(dialog, "btn_tune_close"), Qt::LeftButton);
    });
    // Program change, note-on for note 69, then the pitch choice as a registered parameter
    // selection and its two data bytes, with no second note-on. STOP sends the first note-off and
    // closing the dialog sends the other.
    EXPECT_EQ(toneMessages(rig.midi()),
              (std::vector<std::uint32_t>{0x17C0, 0x7F4590, 0x0164B0, 0x0065B0, 0x4C06B0, 0x7326B0,
                                          0x4580, 0x4580}));
    int clicksDuring = 0;
    for (std::size_t i = clicksBefore; i < rig.midi().sent.size(); ++i) {
        clicksDuring +=
            rig.midi().sent[i].packed == 0x7F2599 || rig.midi().sent[i].packed == 0x7F5199;
    }
    EXPECT_GE(clicksDuring, 2) << "clicks on channel 10 go on during the tone";
}

struct DismissCase {
    const char* name;
    std::function<void(QDialog&)> dismiss;
};
void PrintTo(const DismissCase& row, std::ostream* os) {
    *os << row.name;
}

class TuneDialogDismissTest : public ::testing::TestWithParam<DismissCase> {};

// A stuck note would sound until the program ends: every way out silences the tone.
TEST_P(TuneDialogDismissTest, SilencesTheTone) {
    WindowRig rig({.tuneClosePeriodMs = 400});
    rig.withTuneDialog([&](QDialog& dialog) {
        QTest::mouseClick(button(dialog, "btn_tune_on"), Qt::LeftButton);
        GetParam().dismiss(dialog);
        // In the self-close row this wait is what lets the 400 ms run out. In the others it shows
        // that the timer adds no second note-off after the dialog has gone.
        QTest::qWait(600); // past the shortened period
    });
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(toneMessages(rig.midi()), (std::vector<std::uint32_t>{0x17C0, 0x7F4590, 0x4580}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TuneDialogDismissTest,
    ::testing::Values(
        DismissCase{"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        DismissCase{"WindowFrame", [](QDialog& d) { d.close(); }},
        DismissCase{"CloseButton", [](QDialog& d) { button(d, "btn_tune_close")->click(); }},
        DismissCase{"SelfCloseAfterItsPeriod", [](QDialog&) {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TuneDialogTest, SelfCloseIsTimedFromOpeningNotFromStart) {
    WindowRig rig({.tuneClosePeriodMs = 600});
    QElapsedTimer open;
    rig.withTuneDialog([&](QDialog& dialog) {
        open.start();
        QTest::qWait(400);
        QTest::mouseClick(button(dialog, "btn_tune_on"), Qt::LeftButton); // START late
        QTest::qWait(600);
    });
    // Includes both waits, about 1000 ms, since the callback must finish before withTuneDialog
    // returns; the limit leaves some 200 ms for overhead.
    const auto closedAfter = open.elapsed();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_LT(closedAfter, 1200);
    EXPECT_EQ(toneMessages(rig.midi()).back(), 0x4580u);
}

// The tests above shorten the period through the rig, so the default is checked here without
// waiting for it.
TEST(TuneDialogTest, TheProgramUsesThirtySeconds) {
    EXPECT_EQ(app::MetronomeOptions{}.tuneClosePeriodMs, 30'000);
}

} // namespace
} // namespace ravolin::ui
