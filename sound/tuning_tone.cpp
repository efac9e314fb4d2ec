/*
 * Turns the tuning dialog's buttons, timer and closing into MIDI messages on one channel. toneOn_
 * decides whether startStop() begins or ends the note, and each way of closing sends a note-off
 * and clears it. Fine tuning is sent apart from the note, so it carries over to later tones.
 */
#include "sound/tuning_tone.h"

#include "engine/captions.h"

namespace ravolin::sound {
namespace {

namespace controller = engine::controller;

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
        dialog.setToneButtonCaption(engine::kStartCaption);
        dialog.focusCloseButton();
        return;
    }
    toneNote_ = kToneNote;
    toneProgram_ = kToneProgram;
    toneVelocity_ = kToneVelocity;
    // The program goes first because it applies only to notes started after it.
    midi_.send(ShortMessage::programChange(kToneChannel, toneProgram_));
    midi_.send(ShortMessage::noteOn(kToneChannel, toneNote_, toneVelocity_));
    toneOn_ = true;
    dialog.setToneButtonCaption(engine::kStopCaption);
    dialog.armCloseTimer();
}

void TuningTone::pitch(int index) {
    if (index < 0 || index >= static_cast<int>(kFineTuningSteps.size())) {
        return;
    }
    const auto& step = kFineTuningSteps[static_cast<std::size_t>(index)];
    // Data entry sets whichever parameter is selected, so the selection comes first. "+3" gives 76
    // x 128 + 115 = 9843, 1651 above 8192: about 20 cents sharp.
    midi_.send(
        ShortMessage::controlChange(kToneChannel, controller::kRpnLsb, kRpnChannelFineTuning));
    midi_.send(ShortMessage::controlChange(kToneChannel, controller::kRpnMsb, 0));
    midi_.send(ShortMessage::controlChange(kToneChannel, controller::kDataEntryMsb, step.msb));
    midi_.send(ShortMessage::controlChange(kToneChannel, controller::kDataEntryLsb, step.lsb));
}

void TuningTone::closeButton(TuneDialogControls& dialog) {
    // Sent even when no tone is on; before the first start it names note 0.
    noteOff();
    toneOn_ = false;
    dialog.closeDialog();
}

void TuningTone::autoClose(TuneDialogControls& dialog) {
    noteOff();
    toneOn_ = false;
    dialog.setToneButtonCaption(engine::kStartCaption);
    dialog.disarmCloseTimer();
    dialog.closeDialog();
}

void TuningTone::dismissed() {
    noteOff();
    toneOn_ = false;
}

} // namespace ravolin::sound
