#pragma once

#include "engine/start_key.h"
#include "engine/transport_controls.h"
#include "ui/outer_bounds.h"
#include "ui/panel_flight_view.h"

#include <QWidget>

#include <string>

class QButtonGroup;
class QComboBox;
class QPushButton;

namespace ravolin::ui {

class FlightPanel;

// frm_main: the metronome's window. It lays out the controls, draws the ball and the labels
// for the engine (flightView()), serves the transport rules (TransportControls) and reports
// what the user does as signals; it holds no run state of its own.
class MainWindow final : public QWidget, public engine::TransportControls {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    engine::FlightView& flightView() { return flightView_; }
    // The window's part of the load step: the white flight panel and the focus on Beat.
    void prepareForFirstRun();
    // The start-up failure, in a box the user closes; `message` in UTF-8.
    void showOpenFailureBox(const std::string& message);
    // See FlightPanel::setPaintOnFrames.
    void paintBallOnFrames(bool on);
    void paintBallFrame();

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

signals:
    void startStopClicked();
    // The pointer came onto START or pressed it: a click may follow, at the release.
    void startApproached();
    void startKeyPressed(engine::StartKey key);
    void tempoEnterPressed();
    void beatEdited();
    void beatEnterPressed();
    void soundSwitched(engine::SoundSwitch position);
    void tuneClicked();
    void endClicked();
    void closing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void applyResizeRule();
    bool startButtonKey(const QKeyEvent& key);

    QComboBox* cmb_time = nullptr;
    QComboBox* cmb_speed = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_tune = nullptr;
    QPushButton* btn_end = nullptr;
    QButtonGroup* sound_switch = nullptr;
    FlightPanel* Picture1 = nullptr;
    FlightPanel* Picture2 = nullptr;
    PanelFlightView flightView_;
    OuterBounds outerBounds_;
};

} // namespace ravolin::ui
