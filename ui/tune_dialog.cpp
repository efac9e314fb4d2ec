#include "ui/tune_dialog.h"

#include "engine/captions.h"

#include "ui/caption_style.h"
#include "ui/fonts.h"
#include "ui/twips.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

namespace ravolin::ui {
namespace {

// The layout fills the designed height to within 7 px (the pitch frame ends at 2295): inside a
// window manager's frame of that height the lowest pitch, "-3", was cut off. The dialog keeps
// that whole height for its content and grows by the frame instead.
constexpr int kContentHeightTwips = 2400;

} // namespace

TuneDialog::TuneDialog(sound::TuningTone& tone, QWidget* owner, int closePeriodMs)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      tone_(tone),
      outerBounds_(*this, twipRect(layout::kTuneBounds),
                   {.minimumInner = QSize(0, toPixels(kContentHeightTwips)), .fixedSize = true}) {
    setObjectName("frm_tune");
    setWindowTitle(QString::fromUtf8("チューニング"));
    setModal(true);
    auto captionStyle = std::make_unique<CaptionStyle>();

    auto* frame = new QGroupBox("Pitch[Hz]", this);
    frame->setObjectName("Frame1");
    frame->setGeometry(twipRect(layout::kPitchFrame));
    frame->setFocusPolicy(Qt::NoFocus);
    frame->setStyle(captionStyle.get());

    btn_tune_on = new QPushButton(engine::kStartCaption, this);
    btn_tune_on->setObjectName("btn_tune_on");
    btn_tune_on->setAccessibleName("Tone START/STOP");
    btn_tune_on->setFont(propGothic(12, true));
    btn_tune_on->setGeometry(twipRect(layout::kToneStartButton));
    btn_tune_on->setAutoDefault(false);
    btn_tune_on->setStyle(captionStyle.get());

    btn_tune_close = new QPushButton("Close", this);
    btn_tune_close->setObjectName("btn_tune_close");
    btn_tune_close->setGeometry(twipRect(layout::kToneCloseButton));
    btn_tune_close->setAutoDefault(false);

    Hz_switch = new QButtonGroup(this);
    QWidget* previous = btn_tune_close;
    setTabOrder(btn_tune_on, btn_tune_close);
    for (int i = 0; i < static_cast<int>(sound::kFineTuningSteps.size()); ++i) {
        auto* option =
            new QRadioButton(sound::kFineTuningSteps[static_cast<std::size_t>(i)].caption, this);
        option->setObjectName(QString("Hz_switch_%1").arg(i));
        option->setAccessibleName(QString("Pitch %1").arg(option->text().trimmed()));
        option->setGeometry(twipRect(layout::pitchOption(i)));
        option->setChecked(i == sound::kNoFineTuningIndex);
        option->setStyle(captionStyle.get());
        Hz_switch->addButton(option, i);
        setTabOrder(previous, option);
        previous = option;
    }

    // The dialog's last child, so that it is deleted after the controls that use it.
    captionStyle.release()->setParent(this);

    connect(btn_tune_on, &QPushButton::clicked, this, [this] { tone_.startStop(*this); });
    connect(btn_tune_close, &QPushButton::clicked, this, [this] { tone_.closeButton(*this); });
    connect(Hz_switch, &QButtonGroup::idClicked, this, [this](int index) { tone_.pitch(index); });

    tune_timer.setObjectName("tune_timer");
    // A coarse timer may fire up to 5 % early; the dialog promises 30 s.
    tune_timer.setTimerType(Qt::PreciseTimer);
    tune_timer.setInterval(closePeriodMs);
    connect(&tune_timer, &QTimer::timeout, this, [this] { tone_.autoClose(*this); });

    tone_.load();
    tune_timer.start();
    btn_tune_on->setFocus();
}

void TuneDialog::reject() {
    tone_.dismissed();
    QDialog::reject();
}

void TuneDialog::done(int result) {
    tune_timer.stop();
    QDialog::done(result);
}

void TuneDialog::setToneButtonCaption(const std::string& caption) {
    btn_tune_on->setText(QString::fromStdString(caption));
}

void TuneDialog::focusCloseButton() {
    btn_tune_close->setFocus();
}

void TuneDialog::armCloseTimer() {
    // Already running since the dialog opened: its period is not restarted.
    if (!tune_timer.isActive()) {
        tune_timer.start();
    }
}

} // namespace ravolin::ui
