#include "ui/main_window.h"

#include "sound/midi_startup.h"
#include "sound/tuning_tone.h"
#include "ui/fonts.h"
#include "ui/outer_size.h"
#include "ui/tune_dialog.h"
#include "ui/twips.h"
#include "ui/virtual_key.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>

namespace ravolin::ui {
namespace {

constexpr QPoint kBallDesignPosition(toPixels(9000), toPixels(6360));

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

bool isEnter(const QKeyEvent& key) {
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

bool isModifierOnly(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
           key == Qt::Key_Meta || key == Qt::Key_AltGr || key == Qt::Key_CapsLock ||
           key == Qt::Key_NumLock;
}

QComboBox* makeBox(QWidget* parent, const char* name, QRect geometry) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    // The lists stay as given: typed text is never added, and no completion rewrites what
    // is typed ("1" must not become "100").
    box->setInsertPolicy(QComboBox::NoInsert);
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

void fillList(QComboBox* box, std::span<const std::string_view> entries) {
    const QSignalBlocker blocker(box);
    const QString text = box->currentText();
    box->clear();
    for (auto entry : entries) {
        box->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
    }
    box->setEditText(text);
}

} // namespace

MainWindow::MainWindow(engine::MidiOut& midi, const engine::TickClock& clock, QWidget* parent)
    : QWidget(parent), midi_(midi), timer_([this] { engine_->onBeatTimerTick(); }) {
    setObjectName("frm_main");
    setWindowTitle("Ravolin");
    installFontSubstitutes();
    buildControls();
    flightView_ = std::make_unique<PanelFlightView>(*Picture1, *Picture2);
    engine_ = std::make_unique<engine::BeatEngine>(state_, clock, midi_, *flightView_, timer_);
    engine::TransportControls& controls = *this;
    transport_ = std::make_unique<engine::Transport>(state_, *engine_, controls);
    tone_ = std::make_unique<sound::TuningTone>(midi_);
    reportOpenFailure = [this] { showOpenFailureBox(); };
    endProgram = [] { QCoreApplication::exit(0); };
}

MainWindow::~MainWindow() {
    shutDown();
}

void MainWindow::buildControls() {
    setGeometry(twipRect(2715, 975, 9900, 9105));
    setMinimumSize(1, 1);
    // The menu colour, as the window's background.
    QPalette menuColoured = palette();
    menuColoured.setColor(QPalette::Window, QApplication::palette("QMenu").color(QPalette::Window));
    setPalette(menuColoured);
    setAutoFillBackground(true);

    makeLabel(this, "Label1", "Beat", twipRect(480, 360, 735, 375));
    cmb_time = makeBox(this, "cmb_time", twipRect(1320, 240, 855, 480));
    cmb_time->setAccessibleName("Beats per bar");
    cmb_time->setEditText("4");

    makeLabel(this, "Label2", "Tempo", twipRect(2520, 360, 1215, 375));
    cmb_speed = makeBox(this, "cmb_speed", twipRect(3720, 240, 1095, 480));
    cmb_speed->setAccessibleName("Tempo, beats per minute");
    cmb_speed->setEditText("80");

    btn_start = new QPushButton("START", this);
    btn_start->setObjectName("btn_start");
    btn_start->setAccessibleDescription("Keys 1 to 6 start on that beat, Space on the beat where "
                                        "the ball rests, any key stops");
    btn_start->setFont(propGothic(12, true));
    btn_start->setGeometry(twipRect(5160, 240, 1215, 495));

    auto* soundFrame = new QGroupBox("Sound", this);
    soundFrame->setObjectName("Frame1");
    soundFrame->setGeometry(twipRect(6600, 120, 1695, 615));
    auto* soundOn = new QRadioButton("ON", this);
    soundOn->setObjectName("sound_switch_0");
    soundOn->setAccessibleName("Sound on");
    soundOn->setGeometry(twipRect(6840, 360, 615, 255));
    soundOn->setChecked(true);
    auto* soundOff = new QRadioButton("OFF", this);
    soundOff->setObjectName("sound_switch_1");
    soundOff->setAccessibleName("Sound off");
    soundOff->setGeometry(twipRect(7440, 360, 735, 255));
    sound_switch = new QButtonGroup(this);
    sound_switch->addButton(soundOn, engine::kSoundOnIndex);
    sound_switch->addButton(soundOff, engine::kSoundOffIndex);

    btn_tune = new QPushButton("Tune", this);
    btn_tune->setObjectName("btn_tune");
    btn_tune->setAccessibleName("Tuning tone");
    btn_tune->setGeometry(twipRect(8400, 240, 1095, 495));

    Picture1 = new FlightPanel(this);
    Picture1->setObjectName("Picture1");
    Picture1->setAccessibleName("Beat marks and the ball");
    Picture1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Picture1->setLineWidth(1);
    Picture1->setGeometry(twipRect(360, 1080, 9135, 6495));
    Picture1->showBall(kBallDesignPosition);

    Picture2 = new FlightPanel(this);
    Picture2->setObjectName("Picture2");
    Picture2->setAccessibleName("Beat numbers");
    Picture2->setFrameStyle(QFrame::NoFrame);
    Picture2->setGeometry(twipRect(360, 7680, 9135, 615));

    btn_end = new QPushButton("End", this);
    btn_end->setObjectName("btn_end");
    btn_end->setGeometry(twipRect(8040, 8520, 1455, 495));

    soundFrame->setFocusPolicy(Qt::NoFocus);
    setTabOrder(cmb_time, cmb_speed);
    setTabOrder(cmb_speed, btn_start);
    setTabOrder(btn_start, btn_end);
    setTabOrder(btn_end, Picture1);
    setTabOrder(Picture1, Picture2);
    setTabOrder(Picture2, soundOn);
    setTabOrder(soundOn, soundOff);
    setTabOrder(soundOff, btn_tune);

    connect(btn_start, &QPushButton::clicked, this, [this] { transport_->startStop(); });
    btn_start->installEventFilter(this);
    // An editable box keeps the focus and hands keys to its line edit directly, past any
    // filter there: Enter is caught on the box.
    cmb_speed->installEventFilter(this);
    cmb_time->installEventFilter(this);
    // Typing runs Beat edit; picking from the list does not (the pick is read at START).
    connect(cmb_time->lineEdit(), &QLineEdit::textEdited, this, [this] { transport_->beatEdit(); });
    connect(sound_switch, &QButtonGroup::idClicked, this,
            [this](int index) { transport_->soundSwitch(index); });
    connect(btn_tune, &QPushButton::clicked, this, [this] { openTuneDialog(); });
    connect(btn_end, &QPushButton::clicked, this, [this] { end(); });
}

void MainWindow::load() {
    sound::openMidiOutput(midi_, reportOpenFailure);
    engine_->loadDefaults();
    Picture1->setBackground(Qt::white);
    transport_->loadValues();
    cmb_time->setFocus();
}

void MainWindow::showOpenFailureBox() {
    QMessageBox box(QMessageBox::NoIcon, "Ravolin", QString::fromUtf8(sound::kOpenFailureMessage),
                    QMessageBox::Ok);
    box.setObjectName("open_failure_box");
    // Selectable, so that the message can be copied into a search or a bug report.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == btn_start) {
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
            isModifierOnly(key->key())) {
            return false; // focus moves on, and Shift alone starts nothing
        }
        // Every other key is the button's: it starts or stops once per press, and the button
        // never turns Space or Enter into a second click of its own.
        if (type == QEvent::KeyPress && !key->isAutoRepeat()) {
            transport_->keyStart(virtualKeyCode(*key));
        }
        return true;
    }
    if (type == QEvent::KeyPress && isEnter(*key)) {
        if (watched == cmb_speed) {
            transport_->tempoKeyPress(engine::kCharEnter);
            return true;
        }
        if (watched == cmb_time) {
            transport_->beatKeyPress(engine::kCharEnter);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!outerSizeFitted_) {
        outerSizeFitted_ = fitOuterSize(*this, twipRect(0, 0, 9900, 9105).size());
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyResizeRule();
}

void MainWindow::applyResizeRule() {
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const int outerW = toTwips(width() + frame.left() + frame.right());
    const int outerH = toTwips(height() + frame.top() + frame.bottom());
    const int w = outerW - 720;
    const int h = outerH - 3000;
    if (w <= 0 || h <= 0) {
        return;
    }
    Picture1->setGeometry(twipRect(360, 1080, w, h));
    Picture2->setGeometry(twipRect(360, 1080 + h, w, 840));
    btn_end->move(toPixels(outerW - 1800), toPixels(outerH - 960));
}

void MainWindow::openTuneDialog() {
    TuneDialog dialog(*tone_, this);
    dialog.setClosePeriodMs(tuneDialogPeriodMs);
    dialog.exec();
}

void MainWindow::shutDown() {
    timer_.disarm();
    midi_.close();
}

void MainWindow::end() {
    shutDown();
    endProgram();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    shutDown();
    QWidget::closeEvent(event);
}

std::string MainWindow::beatText() const {
    return cmb_time->currentText().toStdString();
}

void MainWindow::setBeatText(const std::string& text) {
    if (cmb_time->currentText() == fromStd(text)) {
        return;
    }
    cmb_time->setEditText(fromStd(text));
    // A rewrite is a change of the text like any other.
    transport_->beatEdit();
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

void MainWindow::focusStartButton() {
    btn_start->setFocus(Qt::OtherFocusReason);
}

void MainWindow::focusTempoBox() {
    cmb_speed->setFocus(Qt::OtherFocusReason);
}

void MainWindow::fillBeatList(std::span<const std::string_view> entries) {
    fillList(cmb_time, entries);
}

void MainWindow::fillTempoList(std::span<const std::string_view> entries) {
    fillList(cmb_speed, entries);
}

} // namespace ravolin::ui
