#include "tests/ui/window_rig.h"

#include "sound/midi_startup.h"
#include "tests/fakes/case_name.h"
#include "ui/twips.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace ravolin::ui {
namespace {

using ravolin::test::WindowRig;

// Lets expected rectangles be written in the design's twips, 15 to a pixel: the label strip's
// height of 840 is 56 pixels.
QRect px(int left, int top, int width, int height) {
    return twipRect(left, top, width, height);
}

// An editable box has the focus when it or its line edit has it.
bool hasFocus(const QWidget* widget) {
    const QWidget* focused = QApplication::focusWidget();
    // No focused widget at all counts as no. isAncestorOf is false for the widget itself, hence
    // the separate comparison.
    return focused && (focused == widget || widget->isAncestorOf(focused));
}

// Resizes so that the outer size, window frame included, is the given one.
void resizeOuter(QWidget& window, QSize outer) {
    // resize() takes the size without the frame, so the frame's share is subtracted first. If the
    // frame adds 10 by 30, an outer 800 by 700 becomes an inner 790 by 670. The window must
    // already be shown, since the frame is not known before that.
    window.resize(outer - (window.frameGeometry().size() - window.size()));
    // Lets pending resize and layout events run before the caller reads any geometry.
    QApplication::processEvents();
}

TEST(MainWindowTest, LayoutFontsAndFocusAtOpen) {
    WindowRig rig;
    EXPECT_EQ(rig.window->windowTitle(), "Ravolin");
    EXPECT_EQ(rig.window->frameGeometry().size(), QSize(660, 607)) << "the outer size";
    // The resize rule has run once at the design size.
    EXPECT_EQ(rig.flightPanel()->geometry(), px(360, 1080, 9180, 6105));
    // The strip begins where the flight panel ends: 1080 + 6105 = 7185.
    EXPECT_EQ(rig.labelStrip()->geometry(), px(360, 7185, 9180, 840));
    EXPECT_EQ(rig.find<QPushButton>("btn_end")->pos(), QPoint(toPixels(8100), toPixels(8145)));
    EXPECT_EQ(rig.beatBox()->geometry(), px(1320, 240, 855, 480));
    EXPECT_EQ(rig.tempoBox()->geometry(), px(3720, 240, 1095, 480));
    EXPECT_EQ(rig.startButton()->geometry(), px(5160, 240, 1215, 495));
    EXPECT_EQ(rig.find<QWidget>("btn_tune")->geometry(), px(8400, 240, 1095, 495));
    EXPECT_EQ(rig.find<QWidget>("sound_switch_1")->geometry(), px(7440, 360, 735, 255));

    // QFontInfo reports the font really in use rather than the one asked for, so this needs the
    // font to be installed.
    EXPECT_EQ(QFontInfo(rig.beatBox()->font()).family(), "IPAPGothic");
    EXPECT_EQ(QFontInfo(rig.beatBox()->font()).pointSize(), 18);
    EXPECT_TRUE(rig.startButton()->font().bold());
    EXPECT_EQ(rig.flightPanel()->palette().color(QPalette::Window), QColor(Qt::white));

    EXPECT_TRUE(hasFocus(rig.beatBox()));
    const char* tabOrder[] = {"cmb_time", "cmb_speed", "btn_start",      "btn_end",
                              "Picture1", "Picture2",  "sound_switch_0", "btn_tune"};
    QWidget* w = rig.beatBox();
    // Starts at 1 because the walk begins on the Beat box, which is entry 0. The inner loop passes
    // over widgets that are no tab stops of their own: those without a focus policy, without a
    // name, and the inner line edit.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        do {
            w = w->nextInFocusChain();
        } while (w->focusPolicy() == Qt::NoFocus || !w->objectName().size() ||
                 w->objectName() == "qt_spinbox_lineedit");
        // Tab reaches only the checked radio button of a group, but the focus chain holds both.
        // This extra step does not apply the filter above again, so the next expected control must
        // follow directly in the chain.
        if (w->objectName() == "sound_switch_1") {
            w = w->nextInFocusChain(); // the unchecked option of the group
        }
        EXPECT_EQ(w->objectName(), tabOrder[i]);
    }

    // Before the first run: no frame, the ball at its design place, no labels.
    EXPECT_FALSE(rig.flightPanel()->userFrame());
    // In pixels this is (601, 425), while the panel is 612 by 407, so the ball's design place lies
    // below the panel's lower edge.
    EXPECT_EQ(rig.flightPanel()->ballPixel(), QPoint(1 + toPixels(9000), 1 + toPixels(6360)));
    EXPECT_TRUE(rig.labelStrip()->labelTexts().empty());
}

// The layout's outer bounds are applied once, at the first show: a size the user chose
// survives hiding (minimizing) and showing the window again.
TEST(MainWindowTest, ASizeTheUserChoseSurvivesShowingAgain) {
    WindowRig rig;
    EXPECT_EQ(rig.window->frameGeometry().topLeft(), QPoint(181, 65)) << "the outer position";
    // This sets the inner size, without the frame, which is why the last check reads size() and
    // not frameGeometry().
    rig.window->resize(900, 800);
    QApplication::processEvents();
    rig.window->hide();
    rig.window->show();
    // Showing is asynchronous: the size is read only after the second show has reached the screen,
    // when anything it triggers has had its chance to run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window));
    EXPECT_EQ(rig.window->size(), QSize(900, 800));
}

// One window size and the places the resize rule must give. Units are mixed: the test converts the
// twips fields to pixels but passes the size on as it is.
struct ResizeCase {
    const char* name;
    QSize size;       // outer size, window frame included
    QRect picture1;   // twips
    QPoint endButton; // twips
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const ResizeCase& row, std::ostream* os) {
    *os << row.name;
}

class ResizeRuleTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeRuleTest, PanelsAndEndFollowTheWindow) {
    WindowRig rig;
    resizeOuter(*rig.window, GetParam().size);
    const QRect p1 = GetParam().picture1;
    EXPECT_EQ(rig.flightPanel()->geometry(), px(p1.x(), p1.y(), p1.width(), p1.height()));
    // The strip takes the panel's width and moves with its lower edge, keeping its own height of
    // 840.
    EXPECT_EQ(rig.labelStrip()->geometry(), px(360, 1080 + p1.height(), p1.width(), 840));
    EXPECT_EQ(rig.find<QPushButton>("btn_end")->pos(),
              QPoint(toPixels(GetParam().endButton.x()), toPixels(GetParam().endButton.y())));
    EXPECT_EQ(rig.startButton()->geometry(), px(5160, 240, 1215, 495)); // nothing else moves
}

// The growth over the design's outer size of 660 by 607 is added to the panel and to End's
// position. For Larger that is 140 by 93 pixels, or 2100 by 1395 twips: 9180 + 2100 = 11280 and
// 6105 + 1395 = 7500. TooNarrow would give a width of 9180 - 9300 = -120, and TooLow a height of
// 6105 - 6105 = 0. One bad direction is enough to leave both at the design size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizeRuleTest,
    ::testing::Values(
        ResizeCase{"Larger", {800, 700}, {360, 1080, 11280, 7500}, {10200, 9540}},
        ResizeCase{"Smaller", {400, 300}, {360, 1080, 5280, 1500}, {4200, 3540}},
        // Too narrow or too low: the panels and End stay where the design size put them.
        ResizeCase{"TooNarrow", {40, 700}, {360, 1080, 9180, 6105}, {8100, 8145}},
        ResizeCase{"TooLow", {800, 200}, {360, 1080, 9180, 6105}, {8100, 8145}}),
    ravolin::test::CaseName{});

TEST(MainWindowTest, ResizingDuringARunStretchesTheSameFrame) {
    WindowRig rig;
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    rig.step(100);
    const auto frame = rig.flightPanel()->userFrame();
    ASSERT_TRUE(frame);
    rig.window->resize(900, 800);
    rig.step(100);
    EXPECT_EQ(rig.flightPanel()->userFrame(), frame);
    // Mark 0 is 0.05 / 3.45 of the way across the inner width, whatever that width is.
    const QPointF mark0 = rig.flightPanel()->toPixel({0, 0});
    EXPECT_NEAR(mark0.x() - 1, rig.flightPanel()->contentsRect().width() * 0.15 / 3.45, 0.01);
}

TEST(MainWindowTest, BoxesRewriteAndKeepTheirLists) {
    WindowRig rig;
    EXPECT_EQ(rig.beatBox()->count(), 6);
    ASSERT_EQ(rig.tempoBox()->count(), 38);
    EXPECT_EQ(rig.beatBox()->currentText(), "4");
    EXPECT_EQ(rig.tempoBox()->currentText(), "80");

    // The Beat box corrects itself while typing, with no Return needed: 9 is cut to the highest
    // value, 6, and an emptied box becomes 1.
    WindowRig::typeInto(rig.beatBox(), "9");
    EXPECT_EQ(rig.beatBox()->currentText(), "6");
    EXPECT_EQ(rig.state().beatsPerBar, 6);
    WindowRig::typeInto(rig.beatBox(), "");
    EXPECT_EQ(rig.beatBox()->currentText(), "1");

    // The Tempo box waits for Return before it corrects. It could not do so earlier, because the
    // first digit of 120 is itself below the minimum of 30.
    WindowRig::typeInto(rig.tempoBox(), "10");
    WindowRig::press(Qt::Key_Return);
    EXPECT_EQ(rig.tempoBox()->currentText(), "30");
    EXPECT_EQ(rig.state().tempo, 30);
    EXPECT_EQ(QApplication::focusWidget(), rig.startButton());
    // A completing box would extend the 1 to a list entry that begins with it, and the user's next
    // digit would land in the wrong text.
    WindowRig::typeInto(rig.tempoBox(), "1");
    EXPECT_EQ(rig.tempoBox()->currentText(), "1") << "no completion from the list";
    WindowRig::press(Qt::Key_Return);
    EXPECT_EQ(rig.tempoBox()->count(), 38) << "typed text is never added";
    EXPECT_EQ(rig.beatBox()->count(), 6);
    EXPECT_EQ(rig.tempoBox()->itemText(2), "46");
}

// The arrow keys and the wheel step through a box's list from the value it shows, right after
// launch too, and count as picks from the list: no Beat edit runs.
TEST(MainWindowTest, ArrowsAndWheelStepFromTheValueShown) {
    WindowRig rig;
    EXPECT_EQ(rig.beatBox()->currentIndex(), 3) << "the list opens on the entry shown";
    EXPECT_EQ(rig.tempoBox()->currentIndex(), 15);
    rig.beatBox()->setFocus();
    WindowRig::press(Qt::Key_Down);
    EXPECT_EQ(rig.beatBox()->currentText(), "5");
    // Typing into the box would run the Beat edit; a step through the list must leave the next
    // beat as it was.
    EXPECT_EQ(rig.state().nextBeat, 4) << "the lead-in stands";
    rig.tempoBox()->setFocus();
    WindowRig::press(Qt::Key_Up);
    EXPECT_EQ(rig.tempoBox()->currentText(), "76");

    // 81 is not in the list, so the current index is -1 and cannot serve as the starting point.
    // The step goes by value instead: down to the next larger entry, 84, and up to the next
    // smaller, 80.
    WindowRig::typeInto(rig.tempoBox(), "81");
    EXPECT_EQ(rig.tempoBox()->currentIndex(), -1);
    WindowRig::press(Qt::Key_Down);
    EXPECT_EQ(rig.tempoBox()->currentText(), "84");
    WindowRig::typeInto(rig.tempoBox(), "81");
    WindowRig::press(Qt::Key_Up);
    EXPECT_EQ(rig.tempoBox()->currentText(), "80");
    WindowRig::typeInto(rig.tempoBox(), "208");
    WindowRig::press(Qt::Key_Down);
    EXPECT_EQ(rig.tempoBox()->currentText(), "208") << "the list's end";

    // An angle delta of 120 is one wheel notch. Turned away from the user it moves up the list,
    // from 208 to 200.
    const QPoint middle = rig.tempoBox()->rect().center();
    QWheelEvent wheelUp(middle, rig.tempoBox()->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(rig.tempoBox(), &wheelUp);
    EXPECT_EQ(rig.tempoBox()->currentText(), "200");
}

TEST(MainWindowTest, PickingFromTheBeatListDoesNotRunBeatEdit) {
    WindowRig rig;
    rig.beatBox()->setCurrentIndex(2); // "3", as the drop-down list sets it
    EXPECT_EQ(rig.beatBox()->currentText(), "3");
    EXPECT_EQ(rig.state().nextBeat, 4);
    // The picked value reaches the state only here: the start reads the box, and beatsPerBar and
    // nextBeat both become 3.
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    EXPECT_EQ(rig.state().beatsPerBar, 3);
    EXPECT_EQ(rig.state().nextBeat, 3);
}

TEST(MainWindowTest, KeyboardOnlyFlow) {
    WindowRig rig;
    WindowRig::typeInto(rig.beatBox(), "3");
    WindowRig::press(Qt::Key_Return);
    EXPECT_TRUE(hasFocus(rig.tempoBox()));
    WindowRig::typeInto(rig.tempoBox(), "120");
    WindowRig::press(Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), rig.startButton());

    QTest::keyClick(rig.startButton(), Qt::Key_2); // start on beat 2
    EXPECT_EQ(rig.startButton()->text(), "STOP");
    EXPECT_TRUE(rig.beatTimerArmed());
    rig.step(1150); // beats at 0, 500 and 1000 ms
    EXPECT_EQ(rig.state().beatPeriodMs, 500);
    const auto packed = rig.midi().packed();
    ASSERT_GE(packed.size(), 7u);
    // The start-up program change, then beats on positions 1, 2 and 0.
    EXPECT_EQ(
        std::vector<std::uint32_t>(packed.begin(), packed.begin() + 7),
        (std::vector<std::uint32_t>{0x14C0, 0x7F2599, 0x2589, 0x7F2599, 0x2589, 0x7F5199, 0x5189}));

    QTest::keyClick(rig.startButton(), Qt::Key_A); // any key stops, on the next beat
    EXPECT_EQ(rig.startButton()->text(), "START");
    EXPECT_EQ(QApplication::focusWidget(), rig.startButton());
    rig.step(600);
    EXPECT_FALSE(rig.beatTimerArmed());
    const auto sent = rig.midi().sent.size();
    rig.step(600);
    EXPECT_EQ(rig.midi().sent.size(), sent);
    EXPECT_EQ(sent % 2, 1u) << "every note-on has its note-off";
}

// An input method commits whole strings, in full-width forms when set to Japanese: the
// boxes' texts reach the rules as UTF-8 and read as the digits they show.
TEST(MainWindowTest, FullWidthDigitsFromAnInputMethod) {
    WindowRig rig;
    const auto commit = [](QComboBox* box, const QString& text) {
        box->setFocus();
        box->lineEdit()->selectAll(); // the commit takes the selection's place
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(box->lineEdit(), &event);
    };
    commit(rig.beatBox(), QString::fromUtf8("３"));
    WindowRig::press(Qt::Key_Return);
    EXPECT_EQ(rig.state().beatsPerBar, 3);
    commit(rig.tempoBox(), QString::fromUtf8("１２０"));
    WindowRig::press(Qt::Key_Return);
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    EXPECT_EQ(rig.state().beatsPerBar, 3);
    EXPECT_EQ(rig.state().tempo, 120);
    EXPECT_EQ(rig.state().beatPeriodMs, 500);
}

TEST(MainWindowTest, ActivationKeysOnTheButtonActOnce) {
    // A new rig for each key, so that every key meets a stopped metronome.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        WindowRig rig;
        rig.startButton()->setFocus();
        // A button also clicks by itself on these keys. If that click came on top of the key
        // handler's action, the run would start and stop again; processing events lets a late
        // click show up.
        QTest::keyClick(rig.startButton(), key); // press and release
        QApplication::processEvents();
        EXPECT_EQ(rig.startButton()->text(), "STOP") << key;
        EXPECT_FALSE(rig.state().isStopped) << key;
        // Holding a key does not flicker between start and stop.
        QTest::keyPress(rig.startButton(), Qt::Key_3, Qt::NoModifier);
        // The last argument marks the event as auto-repeat. Taken as a new press, it would start
        // the run again and clear isStopped.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, "3", true);
        QApplication::sendEvent(rig.startButton(), &repeat);
        EXPECT_TRUE(rig.state().isStopped) << "one press, one stop";
    }
}

TEST(MainWindowTest, KeypadDigitStartsOnTheLastBeat) {
    WindowRig rig;
    rig.startButton()->setFocus();
    // Keypad digits do not choose a beat. With four beats counted from 0, the last is 3, whereas 1
    // on the main row would choose beat 0.
    QTest::keyClick(rig.startButton(), Qt::Key_1, Qt::KeypadModifier);
    EXPECT_EQ(rig.state().nextBeat, 3);
}

TEST(MainWindowTest, MouseStartStop) {
    WindowRig rig;
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    EXPECT_EQ(rig.startButton()->text(), "STOP");
    EXPECT_EQ(rig.labelStrip()->labelTexts(), (std::vector<QString>{"1", "2", "3", "4"}));
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    EXPECT_EQ(rig.startButton()->text(), "START");
    EXPECT_TRUE(rig.state().stopPending);
}

// A button acts at the release, about 100 ms after the press: the pointer coming onto START
// and the press wake an output that sleeps while silent, so that the run's first beat is not
// late by its waking. With Sound OFF no beat will sound, and nothing is woken.
TEST(MainWindowTest, ThePointerOnStartWakesTheOutputBeforeTheRunStarts) {
    WindowRig rig;
    QPushButton* start = rig.startButton();
    const auto loaded = rig.midi().sent.size(); // what the load step sent
    const QPointF centre = QRectF(start->rect()).center();
    QEnterEvent enter(centre, start->mapTo(start->window(), centre), start->mapToGlobal(centre));
    QApplication::sendEvent(start, &enter);
    EXPECT_EQ(rig.wakes, 1);
    QTest::mousePress(start, Qt::LeftButton);
    EXPECT_EQ(rig.wakes, 2);
    EXPECT_EQ(start->text(), "START");
    EXPECT_EQ(rig.midi().sent.size(), loaded);
    QTest::mouseRelease(start, Qt::LeftButton);
    EXPECT_EQ(start->text(), "STOP");
    EXPECT_GT(rig.midi().sent.size(), loaded);

    QTest::mouseClick(rig.find<QRadioButton>("sound_switch_1"), Qt::LeftButton);
    QTest::mouseClick(start, Qt::LeftButton); // STOP
    QApplication::sendEvent(start, &enter);
    QTest::mouseClick(start, Qt::LeftButton); // START, silent
    EXPECT_EQ(rig.wakes, 2);
}

TEST(MainWindowTest, SoundOffSilencesWhileTheBallKeepsMoving) {
    WindowRig rig;
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    rig.step(100);
    QTest::mouseClick(rig.find<QRadioButton>("sound_switch_1"), Qt::LeftButton);
    EXPECT_FALSE(rig.state().soundOn);
    EXPECT_EQ(QApplication::focusWidget(), rig.startButton());
    const auto sent = rig.midi().sent.size();
    const QPoint before = rig.flightPanel()->ballPixel();
    rig.step(900);
    EXPECT_EQ(rig.midi().sent.size(), sent);
    EXPECT_NE(rig.flightPanel()->ballPixel(), before);
    EXPECT_TRUE(rig.beatTimerArmed());
}

TEST(MainWindowTest, EndDuringARunPlaysNoFurtherBeat) {
    WindowRig rig;
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    rig.step(100);
    QTest::mouseClick(rig.find<QPushButton>("btn_end"), Qt::LeftButton);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(rig.midi().closes, 1);
    EXPECT_FALSE(rig.beatTimerArmed());
    const auto sent = rig.midi().sent.size() + static_cast<std::size_t>(rig.midi().droppedSends);
    rig.step(900);
    EXPECT_EQ(rig.midi().sent.size() + static_cast<std::size_t>(rig.midi().droppedSends), sent);
}

TEST(MainWindowTest, ClosingTheWindowDisarmsAndClosesThePort) {
    WindowRig rig;
    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    // Closing the window must clean up as End does, even in the middle of a run.
    rig.window->close();
    EXPECT_FALSE(rig.beatTimerArmed());
    EXPECT_EQ(rig.midi().closes, 1);
}

// A screen reader names every control that takes the focus.
TEST(MainWindowTest, EveryFocusableControlHasAnAccessibleName) {
    WindowRig rig;
    int checked = 0;
    for (QWidget* w : rig.window->findChildren<QWidget*>()) {
        // Unnamed widgets and those whose names begin with qt_ are inner parts of Qt's own
        // controls.
        if (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty() ||
            w->objectName().startsWith("qt_")) {
            continue;
        }
        ++checked;
        const auto* button = qobject_cast<QAbstractButton*>(w);
        // An explicit accessible name comes first. A button without one is read by its caption;
        // any other control then counts as unnamed.
        const QString name = !w->accessibleName().isEmpty() ? w->accessibleName()
                             : button                       ? button->text()
                                                            : QString();
        EXPECT_FALSE(name.trimmed().isEmpty()) << w->objectName().toStdString();
    }
    // The eight tab stops and the unchecked sound option make nine. Without this bound the test
    // would pass if the search found nothing.
    EXPECT_GE(checked, 9);
}

// The window carries the program's icon, without an icon theme that holds it (a build not
// installed) too; the Beat and Tempo labels are their boxes' buddies, so that a screen reader
// names each box by what it is.
TEST(MainWindowTest, IconAndLabelledBoxes) {
    WindowRig rig;
    const QImage icon = rig.window->windowIcon().pixmap(64, 64).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_GT(qAlpha(icon.pixel(32, 32)), 0) << "an empty picture";
    for (const auto& [label, box] :
         {std::pair{"Label1", rig.beatBox()}, std::pair{"Label2", rig.tempoBox()}}) {
        const auto* text = rig.find<QLabel>(label);
        EXPECT_EQ(text->buddy(), box) << label;
        EXPECT_EQ(text->accessibleName(), box->accessibleName()) << label;
    }
}

TEST(MainWindowTest, FailedOpenShowsTheBoxOnceThenRunsSilently) {
    std::vector<std::pair<QString, QString>> boxes;
    // Answer every message box that comes up, as the user would, with OK.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.emplace_back(box->windowTitle(), box->text());
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    });
    answer.start(20);
    WindowRig rig({.portOpens = false});
    QTest::qWait(100);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Ravolin");
    EXPECT_EQ(boxes[0].second, QString::fromUtf8(sound::kOpenFailureMessage));
    EXPECT_EQ(rig.midi().droppedSends, 1); // the start-up program change

    QTest::mouseClick(rig.startButton(), Qt::LeftButton);
    const QPoint before = rig.flightPanel()->ballPixel();
    rig.step(300);
    EXPECT_TRUE(rig.state().soundOn);
    EXPECT_TRUE(rig.midi().sent.empty());
    EXPECT_GT(rig.midi().droppedSends, 1);
    EXPECT_NE(rig.flightPanel()->ballPixel(), before);
    EXPECT_EQ(boxes.size(), 1u);
}

} // namespace
} // namespace ravolin::ui
