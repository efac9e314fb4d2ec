#pragma once

#include "app/metronome.h"
#include "engine/steady_tick_clock.h"
#include "tests/fakes/recording_midi_out.h"
#include "ui/flight_panel.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <memory>

namespace ravolin::test {

// The whole program on a recording port and the system clock, loaded and shown.
struct WindowRig {
    struct Options {
        bool portOpens = true;
        int tuneClosePeriodMs = ui::TuneDialog::kClosePeriodMs;
    };

    explicit WindowRig(Options options) {
        auto port = std::make_unique<RecordingMidiOut>([this] { return clock.nowMs(); });
        port->opensSucceed = options.portOpens;
        port->isOpen = false;
        RecordingMidiOut& recording = *port;
        app::MetronomeOptions wiring;
        wiring.endProgram = [this] { ++ends; };
        wiring.tuneClosePeriodMs = options.tuneClosePeriodMs;
        metronome = std::make_unique<app::Metronome>(std::move(port), clock, std::move(wiring));
        midiPort = &recording;
        window = &metronome->window();
        metronome->load();
        window->show();
        exposed = QTest::qWaitForWindowExposed(window);
    }
    WindowRig() : WindowRig(Options{}) {}

    template <class T> T* find(const char* name) const {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    QComboBox* beatBox() const { return find<QComboBox>("cmb_time"); }
    QComboBox* tempoBox() const { return find<QComboBox>("cmb_speed"); }
    QPushButton* startButton() const { return find<QPushButton>("btn_start"); }
    ui::FlightPanel* flightPanel() const { return find<ui::FlightPanel>("Picture1"); }
    ui::FlightPanel* labelStrip() const { return find<ui::FlightPanel>("Picture2"); }
    const engine::MetronomeState& state() const { return metronome->state(); }
    bool beatTimerArmed() const { return metronome->beatTimerArmed(); }

    // Clicks Tune and runs `inside` once the modal dialog is up; returns when it has closed.
    void withTuneDialog(const std::function<void(QDialog&)>& inside) {
        bool ran = false;
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "no modal dialog";
            ran = true;
            inside(*dialog);
        });
        QTest::mouseClick(find<QPushButton>("btn_tune"), Qt::LeftButton);
        EXPECT_TRUE(ran);
    }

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
    std::unique_ptr<app::Metronome> metronome;
    RecordingMidiOut* midiPort = nullptr; // owned by the metronome
    ui::MainWindow* window = nullptr;
    int ends = 0;
    bool exposed = false;

    RecordingMidiOut& midi() { return *midiPort; }
};

} // namespace ravolin::test
