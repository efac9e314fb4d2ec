#include "sound/tuning_tone.h"

namespace ravolin::sound {
namespace {

using engine::kControllerDataEntryLsb;
using engine::kControllerDataEntryMsb;
using engine::kControllerRpnLsb;
using engine::kControllerRpnMsb;
using engine::ShortMessage;

constexpr int kRpnChannelFineTuning = 1;

} // namespace

void TuningTone::noteOff() {
    midi_.send(ShortMessage::noteOff(kToneChannel, toneNote_));
}

void TuningTone::startStop(TuneDialogControls& dialog) {
    if (toneOn_) {
        noteOff();
        toneOn_ = false;
        dialog.setToneButtonCaption("START");
        dialog.focusCloseButton();
        return;
    }
    toneNote_ = kToneNote;
    toneProgram_ = kToneProgram;
    toneVelocity_ = kToneVelocity;
    midi_.send(ShortMessage::programChange(kToneChannel, toneProgram_));
    midi_.send(ShortMessage::noteOn(kToneChannel, toneNote_, toneVelocity_));
    toneOn_ = true;
    dialog.setToneButtonCaption("STOP");
    dialog.armCloseTimer();
}

void TuningTone::pitch(int index) {
    if (index < 0 || index >= static_cast<int>(kFineTuningSteps.size())) {
        return;
    }
    const auto& step = kFineTuningSteps[static_cast<std::size_t>(index)];
    midi_.send(ShortMessage::controlChange(kToneChannel, kControllerRpnLsb, kRpnChannelFineTuning));
    midi_.send(ShortMessage::controlChange(kToneChannel, kControllerRpnMsb, 0));
    midi_.send(ShortMessage::controlChange(kToneChannel, kControllerDataEntryMsb, step.msb));
    midi_.send(ShortMessage::controlChange(kToneChannel, kControllerDataEntryLsb, step.lsb));
}

void TuningTone::closeButton(TuneDialogControls& dialog) {
    noteOff();
    toneOn_ = false;
    dialog.closeDialog();
}

void TuningTone::autoClose(TuneDialogControls& dialog) {
    noteOff();
    toneOn_ = false;
    dialog.setToneButtonCaption("START");
    dialog.disarmCloseTimer();
    dialog.closeDialog();
}

void TuningTone::dismissed() {
    noteOff();
    toneOn_ = false;
}

} // namespace ravolin::sound
