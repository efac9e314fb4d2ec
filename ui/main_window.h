#pragma once

#include "engine/beat_engine.h"
#include "engine/metronome_state.h"
#include "engine/midi_out.h"
#include "engine/tick_clock.h"
#include "engine/transport.h"
#include "engine/transport_controls.h"
#include "ui/flight_panel.h"
#include "ui/panel_flight_view.h"
#include "ui/qt_beat_timer.h"

#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace ravolin::sound {
class TuningTone;
}

namespace ravolin::ui {

// frm_main: the whole metronome but the tuning dialog. It routes the controls' events to the
// transport rules and the beat engine, and draws the ball and the labels for them.
class MainWindow final : public QWidget, private engine::TransportControls {
public:
    MainWindow(engine::MidiOut& midi, const engine::TickClock& clock, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The load step: opens the MIDI output (reportOpenFailure runs if that fails), sets the
    // engine defaults, whitens the flight panel and reads the boxes. Call before show().
    void load();

    // What a failed MIDI open does; by default a message box.
    std::function<void()> reportOpenFailure;
    // What End does once the port is closed; by default it leaves the event loop.
    std::function<void()> endProgram;
    // The tuning dialog's period; 30 s, shorter only in tests.
    int tuneDialogPeriodMs = 30'000;

    const engine::MetronomeState& state() const { return state_; }
    bool beatTimerArmed() const { return timer_.isArmed(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // TransportControls
    std::string beatText() const override;
    void setBeatText(const std::string& text) override;
    std::string tempoText() const override;
    void setTempoText(const std::string& text) override;
    void setStartCaption(const std::string& caption) override;
    void focusStartButton() override;
    void focusTempoBox() override;
    void fillBeatList(std::span<const std::string_view> entries) override;
    void fillTempoList(std::span<const std::string_view> entries) override;

    void buildControls();
    void applyResizeRule();
    void showOpenFailureBox();
    void openTuneDialog();
    void end();
    void shutDown();

    engine::MidiOut& midi_;
    engine::MetronomeState state_;
    QComboBox* cmb_time = nullptr;
    QComboBox* cmb_speed = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_tune = nullptr;
    QPushButton* btn_end = nullptr;
    QButtonGroup* sound_switch = nullptr;
    FlightPanel* Picture1 = nullptr;
    FlightPanel* Picture2 = nullptr;
    std::unique_ptr<PanelFlightView> flightView_;
    QtBeatTimer timer_;
    std::unique_ptr<engine::BeatEngine> engine_;
    std::unique_ptr<engine::Transport> transport_;
    std::unique_ptr<sound::TuningTone> tone_;
    bool outerSizeFitted_ = false;
};

} // namespace ravolin::ui
