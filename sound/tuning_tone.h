#pragma once

#include "engine/midi_out.h"

#include <array>
#include <cstdint>
#include <string>

namespace ravolin::sound {

inline constexpr int kToneChannel = 1;
inline constexpr int kToneNote = 69; // A4
inline constexpr int kToneProgram = 23;
inline constexpr int kToneVelocity = 127;

// One pitch button: the channel fine-tuning value as data entry MSB and LSB, 8192 meaning
// no change and ±8192 meaning ±100 cents. The steps are not symmetric; these are the values.
struct FineTuningStep {
    const char* caption;
    int msb;
    int lsb;
};
inline constexpr std::array<FineTuningStep, 7> kFineTuningSteps{{{"+3", 76, 115},
                                                                 {"+2", 73, 0},
                                                                 {"+1", 69, 3},
                                                                 {" 0", 64, 0},
                                                                 {"-1", 60, 53},
                                                                 {"-2", 58, 0},
                                                                 {"-3", 56, 100}}};
inline constexpr int kNoFineTuningIndex = 3;

// What the tone logic needs from the tuning dialog.
class TuneDialogControls {
public:
    virtual ~TuneDialogControls() = default;
    virtual void setToneButtonCaption(const std::string& caption) = 0;
    virtual void focusCloseButton() = 0;
    // Arming an armed timer leaves its period running.
    virtual void armCloseTimer() = 0;
    virtual void disarmCloseTimer() = 0;
    virtual void closeDialog() = 0;
};

// The tuning tone's state and steps. It lives for the whole program: the note number and the
// synthesizer's fine tuning outlast the dialog.
class TuningTone {
public:
    explicit TuningTone(engine::MidiOut& midi) : midi_(midi) {}

    void load() { toneOn_ = false; }
    void startStop(TuneDialogControls& dialog);
    void pitch(int index);
    void closeButton(TuneDialogControls& dialog);
    void autoClose(TuneDialogControls& dialog);
    // The dialog went away through its frame or Escape: silence the tone like Close does.
    void dismissed();

    bool toneOn() const { return toneOn_; }
    int toneNote() const { return toneNote_; }

private:
    void noteOff();

    engine::MidiOut& midi_;
    bool toneOn_ = false;
    std::int16_t toneNote_ = 0; // 0 until START is first pressed
    int toneProgram_ = 0;
    std::int32_t toneVelocity_ = 0;
};

} // namespace ravolin::sound
