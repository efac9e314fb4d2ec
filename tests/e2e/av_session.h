#pragma once

#include "tests/e2e/audio_server.h"
#include "tests/e2e/ball_track.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/fake_input.h"
#include "tests/e2e/screen_grabber.h"
#include "tests/e2e/sink_monitor.h"
#include "tests/support/hold_up_watch.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ravolin::e2e {

// Xvfb's screen refreshes at 60 Hz.
inline constexpr double kFrameMs = 1000.0 / 60;
// Grabs a millisecond apart see a picture stay up to a frame and a grab's span longer.
inline constexpr double kStillLimitMs = kFrameMs + 2;

// The program under a private audio server, with what the audio-visual scenarios watch it by:
// the sink's monitor on the steady clock, a grabber on the flight panel, XTest input, and
// watches on what the machine may hold up (the server's main thread and the program's refill
// thread for the sound; the program's UI thread and the display server for the picture).
class AvSession {
public:
    using Clock = std::chrono::steady_clock;
    // The program's flight panel at the window's size, by its resize rule.
    static PixelRect panelIn(int windowWidth, int windowHeight);

    // `grab`: also grab the flight panel. `avOffsetMs`: how much later than painted the program
    // is told its screen is seen (Xvfb itself delays nothing).
    explicit AvSession(AudioServer::Kind kind, bool grab = true, int avOffsetMs = 0);
    // Empty when the session is up; what failed otherwise.
    const std::string& failure() const { return failure_; }

    AudioServer& server() { return *server_; }
    App& program() { return *program_; }
    SinkMonitor& monitor() { return *monitor_; }
    FakeInput& input() { return *input_; }
    ScreenGrabber& grabber() { return *grabber_; }
    PixelRect panel() const { return panel_; }

    // Watches the threads whose hold-ups excuse a late click or picture; call once the program
    // has played (its refill thread exists then).
    void watchHoldUps();
    // The most the server's main thread (waiting to run, or its CPU taken by the host) or the
    // program's refill thread (its CPU taken by the host) was held up in a 50 ms that ends
    // between the two moments, in ms.
    double soundHeldUpMs(Clock::time_point from, Clock::time_point to) const;
    // The same of the program's UI thread and the display server.
    double pictureHeldUpMs(Clock::time_point from, Clock::time_point to) const;

    // The grabs so far as the analysis takes them.
    std::vector<BallSample> ballSamples() const;

    // Controls. Each press about 100 ms before the release at `releaseAt`, where a
    // button acts (as the program's own START warns its output at the press).
    Clock::time_point clickStartAt(Clock::time_point releaseAt) {
        return input_->clickAt(program_->window(), ui::layout::kStartButton, releaseAt);
    }
    Clock::time_point clickSoundOffAt(Clock::time_point releaseAt) {
        return input_->clickAt(program_->window(), indicatorOf(ui::layout::kSoundOff), releaseAt);
    }
    Clock::time_point clickSoundOnAt(Clock::time_point releaseAt) {
        return input_->clickAt(program_->window(), indicatorOf(ui::layout::kSoundOn), releaseAt);
    }
    // The keyboard flow through XTest: Beat box, Enter, Tempo box, Enter; the focus is then on
    // START/STOP.
    void enterBeatAndTempo(const std::string& beat, const std::string& tempo);

private:
    std::unique_ptr<AudioServer> server_;
    std::unique_ptr<App> program_;
    std::unique_ptr<SinkMonitor> monitor_;
    std::unique_ptr<FakeInput> input_;
    std::unique_ptr<ScreenGrabber> grabber_;
    PixelRect panel_;
    std::unique_ptr<test::HoldUpWatch> serverThread_;
    std::unique_ptr<test::HoldUpWatch> refillThread_;
    std::unique_ptr<test::HoldUpWatch> uiThread_;
    std::unique_ptr<test::HoldUpWatch> display_;
    std::string failure_;
};

// The display server's process: the Xvfb serving DISPLAY; 0 if none is found.
pid_t displayServerPid();

double msOf(std::chrono::steady_clock::time_point t);
std::chrono::steady_clock::time_point atMs(double ms);

} // namespace ravolin::e2e
