#include "ui/main_window.h"

#include "engine/captions.h"
#include "engine/text_value.h"
#include "ui/caption_style.h"
#include "ui/flight_panel.h"
#include "ui/fonts.h"
#include "ui/start_key_mapping.h"
#include "ui/twips.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QWheelEvent>
#include <QWindow>

#include <memory>

namespace ravolin::ui {
namespace {

constexpr QPoint kBallDesignPosition(toPixels(9000), toPixels(6360));
constexpr int kSoundOnId = 0;
constexpr int kSoundOffId = 1;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

bool isEnter(const QKeyEvent& key) {
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

QComboBox* makeBox(QWidget* parent, const char* name, QRect geometry) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    // The lists stay as given: typed text is never added, and no completion rewrites what
    // is typed ("1" must not become "100").
    box->setInsertPolicy(QComboBox::NoInsert);
    // Must follow setEditable(true), which creates the line edit and its default completer; a box
    // without a line edit has no completer to remove.
    box->setCompleter(nullptr);
    box->setFont(propGothic(18));
    box->setGeometry(geometry);
    return box;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(propGothic(18));
    label->setGeometry(geometry);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

// The list entry that matches the text exactly, so that the drop-down list opens on it.
void selectEntryOfText(QComboBox* box) {
    const QString text = box->currentText();
    const int index = box->findText(text, Qt::MatchExactly);
    // Usual while typing text that is not in the list: both are -1, and nothing is touched. It
    // also ends the call made when a pick from the list changes the text.
    if (index == box->currentIndex()) {
        return;
    }
    // Changing the index rewrites the text, which would emit editTextChanged and call this
    // function again from the middle of its work.
    const QSignalBlocker blocker(box);
    // Setting the text moves the cursor to its end. Someone who types the 8 of "80" in front of
    // the 0 has to stay at position 1.
    const int cursor = box->lineEdit()->cursorPosition();
    box->setCurrentIndex(index);
    box->setEditText(text); // an index of -1 would clear it
    box->lineEdit()->setCursorPosition(cursor);
}

// Arrow keys and the wheel step through the list from the value in the box, as if it were
// picked from the list: "80" goes to "76" or "84", and "81" to "80" or "84".
void stepList(QComboBox* box, int direction) {
    const double value = engine::numericValue(box->currentText().toStdString());
    const int count = box->count();
    // The scan relies on entries in ascending order: upwards it keeps the first larger entry,
    // downwards the last smaller one. Past either end of the list target stays -1 and the box
    // keeps its text.
    int target = -1;
    for (int i = 0; i < count; ++i) {
        const double entry = engine::numericValue(box->itemText(i).toStdString());
        if (direction > 0 && entry > value && target < 0) {
            target = i;
        }
        if (direction < 0 && entry < value) {
            target = i;
        }
    }
    if (target >= 0) {
        box->setCurrentIndex(target);
    }
}

void fillList(QComboBox* box, std::span<const std::string_view> entries) {
    // Swaps the entries without a signal from the box. Clearing an editable box also clears its
    // text, so the text is saved first and put back afterwards.
    const QSignalBlocker blocker(box);
    const QString text = box->currentText();
    box->clear();
    for (auto entry : entries) {
        box->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
    }
    box->setEditText(text);
    // Called by hand, because the blocked signals also keep editTextChanged from doing it.
    selectEntryOfText(box);
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), Picture1(new FlightPanel(this)), Picture2(new FlightPanel(this)),
      flightView_(*Picture1, *Picture2), outerBounds_(*this, twipRect(layout::kMainBounds)) {
    setObjectName("frm_main");
    setWindowTitle("Ravolin");
    // The icon theme's, where the package installed it; else the copy built into the program.
    setWindowIcon(QIcon::fromTheme("io.github.ravolin.Ravolin",
                                   QIcon(":/icons/io.github.ravolin.Ravolin.svg")));
    installFontSubstitutes();
    buildControls();
}

void MainWindow::buildControls() {
    setMinimumSize(1, 1);
    // The menu colour, as the window's background.
    QPalette menuColoured = palette();
    menuColoured.setColor(QPalette::Window, QApplication::palette("QMenu").color(QPalette::Window));
    setPalette(menuColoured);
    setAutoFillBackground(true);
    auto captionStyle = std::make_unique<CaptionStyle>();

    // On Linux a screen reader names an editable box by the label it is the buddy of (the box's
    // own name there is its text, "4"), so each label carries the box's name as well.
    QLabel* beatLabel = makeLabel(this, "Label1", "Beat", twipRect(layout::kBeatLabel));
    cmb_time = makeBox(this, "cmb_time", twipRect(layout::kBeatBox));
    cmb_time->setAccessibleName("Beats per bar");
    cmb_time->setEditText("4");
    beatLabel->setBuddy(cmb_time);
    beatLabel->setAccessibleName(cmb_time->accessibleName());

    QLabel* tempoLabel = makeLabel(this, "Label2", "Tempo", twipRect(layout::kTempoLabel));
    cmb_speed = makeBox(this, "cmb_speed", twipRect(layout::kTempoBox));
    cmb_speed->setAccessibleName("Tempo, beats per minute");
    cmb_speed->setEditText("80");
    tempoLabel->setBuddy(cmb_speed);
    tempoLabel->setAccessibleName(cmb_speed->accessibleName());

    btn_start = new QPushButton(engine::kStartCaption, this);
    btn_start->setObjectName("btn_start");
    btn_start->setAccessibleDescription(
        "Keys 1 to 6 start on that beat, Space on the beat after the one where the ball rests, "
        "any other key on the last beat of the bar; while running, any key stops");
    btn_start->setFont(propGothic(12, true));
    btn_start->setGeometry(twipRect(layout::kStartButton));
    btn_start->setStyle(captionStyle.get());

    auto* soundFrame = new QGroupBox("Sound", this);
    soundFrame->setObjectName("Frame1");
    soundFrame->setGeometry(twipRect(layout::kSoundFrame));
    auto* soundOn = new QRadioButton("ON", this);
    soundOn->setObjectName("sound_switch_0");
    soundOn->setAccessibleName("Sound on");
    soundOn->setGeometry(twipRect(layout::kSoundOn));
    soundOn->setChecked(true);
    auto* soundOff = new QRadioButton("OFF", this);
    soundOff->setObjectName("sound_switch_1");
    soundOff->setAccessibleName("Sound off");
    soundOff->setGeometry(twipRect(layout::kSoundOff));
    for (QWidget* control : {static_cast<QWidget*>(soundFrame), static_cast<QWidget*>(soundOn),
                             static_cast<QWidget*>(soundOff)}) {
        control->setStyle(captionStyle.get());
    }
    sound_switch = new QButtonGroup(this);
    sound_switch->addButton(soundOn, kSoundOnId);
    sound_switch->addButton(soundOff, kSoundOffId);

    btn_tune = new QPushButton("Tune", this);
    btn_tune->setObjectName("btn_tune");
    btn_tune->setAccessibleName("Tuning tone");
    btn_tune->setGeometry(twipRect(layout::kTuneButton));

    Picture1->setObjectName("Picture1");
    Picture1->setAccessibleName("Beat marks and the ball");
    Picture1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Picture1->setLineWidth(1);
    Picture1->setGeometry(twipRect(layout::kFlightPanel));
    Picture1->showBall(kBallDesignPosition);

    Picture2->setObjectName("Picture2");
    Picture2->setAccessibleName("Beat numbers");
    Picture2->setFrameStyle(QFrame::NoFrame);
    Picture2->setGeometry(twipRect(layout::kLabelStrip));

    btn_end = new QPushButton("End", this);
    btn_end->setObjectName("btn_end");
    btn_end->setGeometry(twipRect(layout::kEndButton));

    soundFrame->setFocusPolicy(Qt::NoFocus);
    // The window's last child, so that it is deleted after the controls that use it.
    captionStyle.release()->setParent(this);
    setTabOrder(cmb_time, cmb_speed);
    setTabOrder(cmb_speed, btn_start);
    setTabOrder(btn_start, btn_end);
    setTabOrder(btn_end, Picture1);
    setTabOrder(Picture1, Picture2);
    setTabOrder(Picture2, soundOn);
    setTabOrder(soundOn, soundOff);
    setTabOrder(soundOff, btn_tune);

    connect(btn_start, &QPushButton::clicked, this, &MainWindow::startStopClicked);
    connect(btn_start, &QPushButton::pressed, this, &MainWindow::startApproached);
    btn_start->installEventFilter(this);
    // An editable box keeps the focus and hands keys to its line edit directly, past any
    // filter there: Enter and the arrow keys are caught on the box.
    for (QComboBox* box : {cmb_time, cmb_speed}) {
        box->installEventFilter(this);
        connect(box, &QComboBox::editTextChanged, box, [box] { selectEntryOfText(box); });
    }
    // Typing runs Beat edit; picking from the list does not (the pick is read at START).
    connect(cmb_time->lineEdit(), &QLineEdit::textEdited, this, &MainWindow::beatEdited);
    connect(sound_switch, &QButtonGroup::idClicked, this, [this](int id) {
        emit soundSwitched(id == kSoundOnId ? engine::SoundSwitch::On : engine::SoundSwitch::Off);
    });
    connect(btn_tune, &QPushButton::clicked, this, &MainWindow::tuneClicked);
    connect(btn_end, &QPushButton::clicked, this, &MainWindow::endClicked);
}

void MainWindow::prepareForFirstRun() {
    Picture1->setBackground(Qt::white);
    cmb_time->setFocus();
}

void MainWindow::paintBallOnFrames(bool on) {
    Picture1->setPaintOnFrames(on);
}

// Does nothing if the ball's square has not moved since a repaint was last asked for.
void MainWindow::paintBallFrame() {
    Picture1->paintFrame();
}

void MainWindow::showOpenFailureBox(const std::string& message) {
    QMessageBox box(QMessageBox::NoIcon, "Ravolin", QString::fromStdString(message),
                    QMessageBox::Ok);
    box.setObjectName("open_failure_box");
    // Selectable, so that the message can be copied into a search or a bug report.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

bool MainWindow::startButtonKey(const QKeyEvent& key) {
    if (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) {
        return false; // the focus moves on
    }
    // Every other key is the button's: it starts or stops once per press, and the button
    // never turns Space or Enter into a second click of its own.
    if (key.type() == QEvent::KeyPress && !key.isAutoRepeat()) {
        emit startKeyPressed(startKeyFor(key, platformHasPhysicalKeyCodes()));
    }
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    auto* box = qobject_cast<QComboBox*>(watched);
    // Turning the wheel away from the user gives a positive delta and steps to a smaller value,
    // one entry per event whatever the delta. The event is consumed even at a vertical delta of 0,
    // so that the box's own stepping by index never runs.
    if (type == QEvent::Wheel && box) {
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (delta != 0) {
            stepList(box, delta > 0 ? -1 : 1);
        }
        return true;
    }
    // Only noted, not consumed: the event goes on to the button, which needs it for its hover
    // look.
    if (watched == btn_start && type == QEvent::Enter) {
        emit startApproached();
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == btn_start) {
        return startButtonKey(*key);
    }
    if (type != QEvent::KeyPress || !box) {
        return QWidget::eventFilter(watched, event);
    }
    // Consumed here, so the box does not act on Enter itself. Unlike START's keys, auto-repeats
    // are not filtered: holding Enter emits the signal repeatedly.
    if (isEnter(*key)) {
        if (box == cmb_speed) {
            emit tempoEnterPressed();
        } else {
            emit beatEnterPressed();
        }
        return true;
    }
    // Arrow keys on the numeric keypad carry KeypadModifier and still count as plain. With another
    // modifier the key is left to the box, so Alt+Down still opens the list.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        stepList(box, key->key() == Qt::Key_Up ? -1 : 1);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyResizeRule();
}

void MainWindow::applyResizeRule() {
    const QMargins frame = OuterBounds::layoutFrame(*this);
    const int outerW = toTwips(width() + frame.left() + frame.right());
    const int outerH = toTwips(height() + frame.top() + frame.bottom());
    const layout::TwipRect panel = layout::flightPanelIn(outerW, outerH);
    if (panel.width <= 0 || panel.height <= 0) {
        return;
    }
    Picture1->setGeometry(twipRect(panel));
    Picture2->setGeometry(twipRect(layout::labelStripIn(outerW, outerH)));
    const layout::TwipRect end = layout::endButtonIn(outerW, outerH);
    btn_end->move(toPixels(end.left), toPixels(end.top));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Emitted before the base class handles the event, so directly connected receivers run while
    // the window is still open.
    emit closing();
    QWidget::closeEvent(event);
}

std::string MainWindow::beatText() const {
    return cmb_time->currentText().toStdString();
}

// Emits no beatEdited, since textEdited reports only the user's typing; the list selection still
// follows through editTextChanged.
void MainWindow::setBeatText(const std::string& text) {
    cmb_time->setEditText(fromStd(text));
}

std::string MainWindow::tempoText() const {
    return cmb_speed->currentText().toStdString();
}

void MainWindow::setTempoText(const std::string& text) {
    cmb_speed->setEditText(fromStd(text));
}

void MainWindow::setStartCaption(const std::string& caption) {
    btn_start->setText(fromStd(caption));
}

// With the focus here, key presses go through startButtonKey.
void MainWindow::focusStartButton() {
    btn_start->setFocus(Qt::OtherFocusReason);
}

void MainWindow::focusTempoBox() {
    cmb_speed->setFocus(Qt::OtherFocusReason);
}

// The entries are copied into the list, so the views need to last only for this call.
void MainWindow::fillBeatList(std::span<const std::string_view> entries) {
    fillList(cmb_time, entries);
}

void MainWindow::fillTempoList(std::span<const std::string_view> entries) {
    fillList(cmb_speed, entries);
}

} // namespace ravolin::ui
