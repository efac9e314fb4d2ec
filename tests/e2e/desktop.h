#pragma once

#include "tests/e2e/process.h"
#include "tests/support/wav_file.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ravolin::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void sleepMs(int ms);

// A private PulseAudio server whose only sink is a null sink, on a socket in a fresh folder.
class AudioServer {
public:
    AudioServer();
    ~AudioServer();
    bool ready() const { return ready_; }
    void kill();
    bool restart();
    // What a client needs to find this server.
    std::map<std::string, std::string> clientEnv() const;
    static constexpr const char* kSink = "ravolin_e2e";

private:
    bool start();
    std::filesystem::path dir_;
    std::unique_ptr<Process> server_;
    bool ready_ = false;
};

// The sink's monitor recorded to a WAV file by parec.
class MonitorRecording {
public:
    MonitorRecording(const AudioServer& server, std::filesystem::path wav);
    // False if no audio arrived: the monitor starts delivering a while after it is opened.
    bool flowing() const { return flowing_; }
    // Where, in the recording, a moment of the wall clock falls (to some tens of ms).
    double recordingMsAt(Clock::time_point moment) const;
    double nowMs() const { return recordingMsAt(Clock::now()); }
    testing::Recording finish();

private:
    std::filesystem::path wav_;
    std::unique_ptr<Process> parec_;
    bool flowing_ = false;
    Clock::time_point anchorWall_;
    double anchorMs_ = 0;
};

// The built program, its main window found on the display.
class App {
public:
    struct Options {
        std::map<std::string, std::string> env;
        std::vector<std::string> prefix;
    };
    explicit App(Options options);
    App() : App(Options{}) {}
    // Waits for the main window (the large window titled "Ravolin") and focuses it.
    bool waitForMainWindow();
    // Waits for a window titled `title` that is not the main window: the failure box.
    std::string waitForOtherWindow(const std::string& title);
    // Clicks Tune and returns the tuning dialog once it takes clicks; empty if it never came.
    std::string openTuneDialog();
    bool ready() const { return !window_.empty(); }
    const std::string& window() const { return window_; }
    Process& process() { return *process_; }
    std::string output() const;

    // Clicks the middle of a control given by its twip rectangle in the window.
    void clickTwips(int left, int top, int width, int height);
    void key(const std::string& keys); // xdotool key names, such as "Return" or "ctrl+a"
    void type(const std::string& text);
    // The keyboard flow: Beat box, Enter, Tempo box, Enter; the focus is then on START/STOP.
    void enterBeatAndTempo(const std::string& beat, const std::string& tempo);
    // A digest of the flight panel's pixels: changes when the ball moves.
    std::string flightPanelDigest();

    // Controls, in twips.
    void clickStart() { clickTwips(5160, 240, 1215, 495); }
    void clickBeatBox() { clickTwips(1320, 240, 600, 480); }
    void clickSoundOff() { clickTwips(7440, 360, 300, 255); }
    void clickTune() { clickTwips(8400, 240, 1095, 495); }
    void clickEnd() { clickTwips(8100, 8145, 1455, 495); }

private:
    std::filesystem::path log_;
    std::unique_ptr<Process> process_;
    std::string window_;
};

// Windows on the display whose title is exactly `title`.
std::vector<std::string> windowsNamed(const std::string& title);
// Clicks inside a window at a twip rectangle's middle.
void clickInWindow(const std::string& window, int left, int top, int width, int height);

std::filesystem::path artifactDir();

} // namespace ravolin::e2e
