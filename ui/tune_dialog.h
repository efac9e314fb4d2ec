#pragma once

#include "sound/tuning_tone.h"
#include "ui/outer_bounds.h"

#include <QDialog>
#include <QTimer>

class QButtonGroup;
class QPushButton;

namespace ravolin::ui {

// frm_tune: plays the tuning tone and closes itself a fixed time after it opened.
class TuneDialog final : public QDialog, private sound::TuneDialogControls {
public:
    // The dialog closes itself this long after it opened; tests pass a shorter period.
    static constexpr int kClosePeriodMs = 30'000;

    TuneDialog(sound::TuningTone& tone, QWidget* owner, int closePeriodMs = kClosePeriodMs);

    // Escape and the window frame's close both end here: silence the tone as Close does.
    void reject() override;
    // Every way out stops the close timer, so a hidden dialog can never close twice.
    void done(int result) override;

private:
    void setToneButtonCaption(const std::string& caption) override;
    void focusCloseButton() override;
    void armCloseTimer() override;
    void disarmCloseTimer() override { tune_timer.stop(); }
    void closeDialog() override { accept(); }

    sound::TuningTone& tone_;
    QPushButton* btn_tune_on = nullptr;
    QPushButton* btn_tune_close = nullptr;
    QButtonGroup* Hz_switch = nullptr;
    QTimer tune_timer;
    OuterBounds outerBounds_;
};

} // namespace ravolin::ui
