#pragma once

#include "engine/steady_tick_clock.h"
#include "tests/fakes/recording_midi_out.h"
#include "ui/flight_panel.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace ravolin::testing {

// The real main window on a recording port and the system clock, loaded and shown.
struct WindowRig {
    explicit WindowRig(bool portOpens = true) {
        midi.opensSucceed = portOpens;
        midi.isOpen = false;
        window = std::make_unique<ui::MainWindow>(midi, clock);
        window->endProgram = [this] { ++ends; };
        window->load();
        window->show();
        exposed = QTest::qWaitForWindowExposed(window.get());
    }

    template <class T> T* find(const char* name) const {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    QComboBox* beatBox() const { return find<QComboBox>("cmb_time"); }
    QComboBox* tempoBox() const { return find<QComboBox>("cmb_speed"); }
    QPushButton* startButton() const { return find<QPushButton>("btn_start"); }
    ui::FlightPanel* flightPanel() const { return find<ui::FlightPanel>("Picture1"); }
    ui::FlightPanel* labelStrip() const { return find<ui::FlightPanel>("Picture2"); }

    // Keys go where a user's keys go: to the widget that has the focus (for an editable box,
    // the box itself, which passes them on to its line edit).
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    // Replaces a box's text as a user would: select all, then type.
    static void typeInto(QComboBox* box, const QString& text) {
        box->setFocus();
        press(Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) {
            press(Qt::Key_Delete);
        } else {
            QTest::keyClicks(QApplication::focusWidget(), text);
        }
    }

    engine::SteadyTickClock clock;
    RecordingMidiOut midi{[this] { return clock.nowMs(); }};
    std::unique_ptr<ui::MainWindow> window;
    int ends = 0;
    bool exposed = false;
};

} // namespace ravolin::testing
