#include "ui/start_key_mapping.h"

#include "tests/fakes/case_name.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace ravolin::ui {
namespace {

using engine::StartKey;

// One row per key as X11 reports it: Qt's key, the modifiers, the X11 key code (0: an event
// that carries none) and what START/STOP makes of it.
struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    quint32 keyCode;
    bool physicalKeyCodes;
    StartKey expected;
};
void PrintTo(const KeyCase& row, std::ostream* os) {
    *os << row.name;
}

class StartKeyMappingTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(StartKeyMappingTest, MainRowDigitsByTheirPhysicalKey) {
    const auto& c = GetParam();
    const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.keyCode, 0, 0);
    EXPECT_EQ(startKeyFor(event, c.physicalKeyCodes), c.expected);
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

INSTANTIATE_TEST_SUITE_P(
    Keys, StartKeyMappingTest,
    ::testing::Values(
        KeyCase{"UsDigit1", Qt::Key_1, kNone, 10, true, StartKey::onBeat(0)},
        KeyCase{"UsDigit6", Qt::Key_6, kNone, 15, true, StartKey::onBeat(5)},
        KeyCase{"UsShift1", Qt::Key_Exclam, Qt::ShiftModifier, 10, true, StartKey::onBeat(0)},
        // A French layout types "&" on the 1 key, "é" on the 2 key, and digits with Shift.
        KeyCase{"FrenchAmpersand", Qt::Key_Ampersand, kNone, 10, true, StartKey::onBeat(0)},
        KeyCase{"FrenchShift1", Qt::Key_1, Qt::ShiftModifier, 10, true, StartKey::onBeat(0)},
        KeyCase{"FrenchEacute", Qt::Key_Eacute, kNone, 11, true, StartKey::onBeat(1)},
        KeyCase{"Digit7", Qt::Key_7, kNone, 16, true, StartKey::other()},
        KeyCase{"KeypadDigit1", Qt::Key_1, Qt::KeypadModifier, 87, true, StartKey::other()},
        KeyCase{"Space", Qt::Key_Space, kNone, 65, true, StartKey::resume()},
        KeyCase{"LetterA", Qt::Key_A, kNone, 38, true, StartKey::other()},
        KeyCase{"ShiftAlone", Qt::Key_Shift, Qt::ShiftModifier, 50, true, StartKey::modifier()},
        KeyCase{"ControlAlone", Qt::Key_Control, Qt::ControlModifier, 37, true,
                StartKey::modifier()},
        KeyCase{"NoCodesAltGrAlone", Qt::Key_AltGr, kNone, 0, false, StartKey::modifier()},
        // No key code (a synthesized event, or a platform without them): the digit typed.
        KeyCase{"SynthesizedDigit3", Qt::Key_3, kNone, 0, true, StartKey::onBeat(2)},
        KeyCase{"NoCodesDigit1", Qt::Key_1, kNone, 10, false, StartKey::onBeat(0)},
        KeyCase{"NoCodesAmpersand", Qt::Key_Ampersand, kNone, 10, false, StartKey::other()},
        KeyCase{"NoCodesKeypadDigit", Qt::Key_2, Qt::KeypadModifier, 0, false, StartKey::other()},
        KeyCase{"NoCodesSpace", Qt::Key_Space, kNone, 0, false, StartKey::resume()}),
    ravolin::test::CaseName{});

} // namespace
} // namespace ravolin::ui
