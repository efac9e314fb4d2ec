#pragma once

#include "app/metronome.h"
#include "tests/fakes/fake_beat_timer.h"
#include "tests/fakes/manual_tick_clock.h"
#include "tests/fakes/recording_clicks.h"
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

// The whole program on a recording port, loaded and shown. Its beat clock is a manual one
// that the test steps; the windows' own timers (the frames, the tuning dialog) run as usual.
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
        midiPort = &recording;
        clicks = std::make_unique<RecordingClicks>([this] { return clock.nowMs(); }, midiPort);
        app::MetronomeOptions wiring;
        wiring.endProgram = [this] { ++ends; };
        wiring.wakeOutput = [this] { ++wakes; };
        wiring.tuneClosePeriodMs = options.tuneClosePeriodMs;
        wiring.beatTimer = &timer;
        wiring.avOffsetMs = 0; // frames land on whole ms, as the manual clock reads
        metronome =
            std::make_unique<app::Metronome>(std::move(port), *clicks, clock, std::move(wiring));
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
    bool beatTimerArmed() const { return timer.armed; }

    // Moves the beat clock on by `ms` in the timer's 20 ms steps, firing it while armed, then
    // gives the screen a few frames to show where that leaves the ball.
    void step(std::uint32_t ms) {
        for (std::uint32_t t = 0; t < ms; t += engine::kBeatTimerIntervalMs) {
            clock.advance(engine::kBeatTimerIntervalMs);
            if (timer.armed) {
                metronome->beatTimerTick();
            }
            QApplication::processEvents();
        }
        QTest::qWait(kFramesMs);
    }
    static constexpr int kFramesMs = 50;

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

    ManualTickClock clock;
    FakeBeatTimer timer;
    std::unique_ptr<RecordingClicks> clicks; // sounds through the port, which outlives it here
    std::unique_ptr<app::Metronome> metronome;
    RecordingMidiOut* midiPort = nullptr; // owned by the metronome
    int wakes = 0;
    ui::MainWindow* window = nullptr;
    int ends = 0;
    bool exposed = false;

    RecordingMidiOut& midi() { return *midiPort; }
};

} // namespace ravolin::test
