/*
 * Replays scripted button presses on the tuning tone's logic and checks both of its outputs: the
 * packed MIDI messages, caught by a recording output, and the calls on the dialog, caught as
 * strings. The parameterized test builds a fresh tone, output and dialog for each row, runs the
 * row's steps in order and compares the complete message list. A separate test follows the dialog
 * calls and the tone's state through two starts, a stop and an automatic close.
 */
#include "sound/tuning_tone.h"

#include "tests/fakes/case_name.h"
#include "tests/fakes/recording_midi_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravolin::sound {
namespace {

// Records what the tone logic asks of the dialog, in order.
class RecordingDialog final : public TuneDialogControls {
public:
    // Recorded as the bare caption, so STOP and START in the expected list are button texts, while
    // the other entries name calls.
    void setToneButtonCaption(const std::string& caption) override { calls.push_back(caption); }
    void focusCloseButton() override { calls.push_back("focus Close"); }
    void armCloseTimer() override { calls.push_back("arm"); }
    void disarmCloseTimer() override { calls.push_back("disarm"); }
    void closeDialog() override { calls.push_back("close"); }
    std::vector<std::string> calls;
};

enum class Step { Open, StartStop, Pitch0, Pitch3, Pitch6, Close, AutoClose, Dismiss };

struct ToneCase {
    const char* name;
    std::vector<Step> steps;
    // Packed with the status in the low byte, then the two data bytes: 0x7F4590 is status 0x90,
    // note 0x45 (69), velocity 0x7F.
    std::vector<std::uint32_t> messages;
};
void PrintTo(const ToneCase& row, std::ostream* os) {
    *os << row.name;
}

class TuningToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(TuningToneTest, SendsExactlyTheseMessages) {
    test::RecordingMidiOut midi;
    TuningTone tone(midi);
    RecordingDialog dialog;
    for (Step step : GetParam().steps) {
        switch (step) {
        case Step::Open:
            tone.load();
            break;
        case Step::StartStop:
            tone.startStop(dialog);
            break;
        case Step::Pitch0:
            tone.pitch(0);
            break;
        case Step::Pitch3:
            tone.pitch(3);
            break;
        case Step::Pitch6:
            tone.pitch(6);
            break;
        case Step::Close:
            tone.closeButton(dialog);
            break;
        case Step::AutoClose:
            tone.autoClose(dialog);
            break;
        case Step::Dismiss:
            tone.dismissed();
            break;
        }
    }
    EXPECT_EQ(midi.packed(), GetParam().messages);
}

using enum Step;
// In the pitch row, controllers 0x64 and 0x65 select the parameter first; then 0x4C06B0 sets
// controller 6 to 76 and 0x7326B0 sets controller 38 to 115.
INSTANTIATE_TEST_SUITE_P(
    Paths, TuningToneTest,
    ::testing::Values(
        ToneCase{"OpenSendsNothing", {Open}, {}},
        // Before START was ever pressed the note-off names note 0.
        ToneCase{"CloseWithoutEverStarting", {Open, Close}, {0x0080}},
        ToneCase{"StartThenStop", {Open, StartStop, StartStop}, {0x17C0, 0x7F4590, 0x4580}},
        ToneCase{"StartThenClose", {Open, StartStop, Close}, {0x17C0, 0x7F4590, 0x4580}},
        ToneCase{"StartThenAutoClose", {Open, StartStop, AutoClose}, {0x17C0, 0x7F4590, 0x4580}},
        ToneCase{"StartThenFrameClose", {Open, StartStop, Dismiss}, {0x17C0, 0x7F4590, 0x4580}},
        ToneCase{"LaterOpeningsNameNote69",
                 {Open, StartStop, StartStop, Close, Open, Close},
                 {0x17C0, 0x7F4590, 0x4580, 0x4580, 0x4580}},
        ToneCase{"PitchButtonsSendTheRpnInOrder",
                 {Open, Pitch0, Pitch3, Pitch6},
                 {0x0164B0, 0x0065B0, 0x4C06B0, 0x7326B0, 0x0164B0, 0x0065B0, 0x4006B0, 0x0026B0,
                  0x0164B0, 0x0065B0, 0x3806B0, 0x6426B0}},
        // The tuning is the synthesizer's: a new opening sends none, though " 0" shows.
        ToneCase{"TuningSurvivesAClose",
                 {Open, Pitch0, Close, Open, StartStop},
                 {0x0164B0, 0x0065B0, 0x4C06B0, 0x7326B0, 0x0080, 0x17C0, 0x7F4590}}),
    test::CaseName{});

TEST(TuningToneTest, DialogStepsAndTheTimer) {
    test::RecordingMidiOut midi;
    TuningTone tone(midi);
    RecordingDialog dialog;
    tone.load();
    tone.startStop(dialog);
    EXPECT_TRUE(tone.toneOn());
    tone.startStop(dialog);
    EXPECT_FALSE(tone.toneOn());
    tone.startStop(dialog);
    tone.autoClose(dialog);
    // Each start gives STOP and arm, the stop gives START and focus Close, and the automatic
    // close, with the tone still on, gives the last three.
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"STOP", "arm", "START", "focus Close", "STOP",
                                                      "arm", "START", "disarm", "close"}));
    EXPECT_FALSE(tone.toneOn());
    // The note number outlives the tone, which is why a later close in the table above still sends
    // 0x4580, a note-off for 69.
    EXPECT_EQ(tone.toneNote(), 69);
}

} // namespace
} // namespace ravolin::sound
