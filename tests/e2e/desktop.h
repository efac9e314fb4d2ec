#pragma once

#include "tests/e2e/audio_server.h"
#include "tests/support/process.h"
#include "tests/support/wav_file.h"
#include "ui/control_layout.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravolin::e2e {

using Clock = std::chrono::steady_clock;

// A span of `v` ms on the steady clock, fractions kept.
inline Clock::duration ms(double v) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(v));
}

void sleepMs(int ms);

// The sink's monitor recorded to a WAV file by parec.
class MonitorRecording {
public:
    MonitorRecording(const AudioServer& server, std::filesystem::path wav);
    // False if no audio arrived: the monitor starts delivering a while after it is opened.
    bool flowing() const { return flowing_; }
    // Where, in the recording, a moment of the wall clock falls (to some tens of ms).
    double recordingMsAt(Clock::time_point moment) const;
    double nowMs() const { return recordingMsAt(Clock::now()); }
    Clock::time_point wallAt(double recordingMs) const {
        return anchorWall_ +
               std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double, std::milli>(recordingMs - anchorMs_));
    }
    test::Recording finish();
    // How much less sound the recording holds than wall-clock time passed while it ran, after
    // finish(): 0 when the server kept time; a PipeWire graph that fell behind on a busy
    // machine leaves it short by the cycles it lost. To within a few ms.
    double lostMs() const { return lostMs_; }

private:
    std::filesystem::path wav_;
    std::unique_ptr<test::Process> parec_;
    bool flowing_ = false;
    // The sound the file holds so far, -1 before it exists (16-bit mono at 48 kHz).
    double fileMs() const;
    // The file's length less the wall-clock time since the anchor, at its largest over a
    // moment: right after the recorder writes, the file is behind by the capture's latency
    // alone.
    double leadMs() const;

    Clock::time_point anchorWall_;
    double anchorMs_ = 0;
    double startLeadMs_ = 0;
    double lostMs_ = 0;
};

// A quiet steady tone played into the sink by a client of its own, with a long buffer of its
// own so that it never runs dry: a reference that goes on where the program's sound stops.
class ReferenceTone {
public:
    static constexpr double kHz = 15000;
    ReferenceTone(const AudioServer& server, std::filesystem::path raw);
    ~ReferenceTone(); // stops it and removes its 6 MB file
    ReferenceTone(const ReferenceTone&) = delete;
    ReferenceTone& operator=(const ReferenceTone&) = delete;

private:
    std::filesystem::path raw_;
    std::unique_ptr<test::Process> pacat_;
};

// Where a person clicks a radio button: on its round indicator, the left 300 twips.
constexpr ui::layout::TwipRect indicatorOf(ui::layout::TwipRect option) {
    return {option.left, option.top, 300, option.height};
}
// Where a person clicks an editable box: on its text, well left of the arrow.
constexpr ui::layout::TwipRect textOf(ui::layout::TwipRect box) {
    return {box.left, box.top, 600, box.height};
}

// The built program, its main window found on the display.
class App {
public:
    struct Options {
        std::map<std::string, std::string> env;
        std::vector<std::string> prefix;
        std::vector<std::string> unset = {}; // such as DISPLAY
        std::vector<std::string> args = {};  // the program's command-line options
    };
    explicit App(Options options);
    App() : App(Options{}) {}
    // Waits for the main window (this process's large window titled "Ravolin") and focuses
    // it. Windows are found by process id, so another program's windows never count.
    bool waitForMainWindow();
    // Waits for a window of this process titled `title` that is not the main window.
    std::string waitForOtherWindow(const std::string& title);
    // Confirms a message box with Return, once it can take the key.
    void dismissBox(const std::string& box);
    // This process's visible windows titled exactly `title`.
    std::vector<std::string> windowsNamed(const std::string& title) const;
    // Clicks Tune and returns the tuning dialog once it takes clicks; empty if it never came.
    std::string openTuneDialog();
    bool ready() const { return !window_.empty(); }
    const std::string& window() const { return window_; }
    test::Process& process() { return *process_; }
    std::string output() const;
    // The program's own lines in its output, those that begin "ravolin:".
    std::vector<std::string> saidLines() const;
    // It said one line containing `says`, or (`says` empty) none of its own.
    void expectSaidOnce(const char* says) const;

    // Clicks the middle of a control given by its twip rectangle in the window.
    void clickTwips(ui::layout::TwipRect control);
    void key(const std::string& keys); // xdotool key names, such as "Return" or "ctrl+a"
    void type(const std::string& text);
    // The keyboard flow: Beat box, Enter, Tempo box, Enter; the focus is then on START/STOP.
    void enterBeatAndTempo(const std::string& beat, const std::string& tempo);
    // A digest of the flight panel's pixels: changes when the ball moves.
    std::string flightPanelDigest();

    // The controls, where the window lays them out; End where the resize rule puts it in a
    // window of the designed size.
    void clickStart() { clickTwips(ui::layout::kStartButton); }
    void clickBeatBox() { clickTwips(textOf(ui::layout::kBeatBox)); }
    void clickSoundOff() { clickTwips(indicatorOf(ui::layout::kSoundOff)); }
    void clickTune() { clickTwips(ui::layout::kTuneButton); }
    void clickEnd() {
        clickTwips(
            ui::layout::endButtonIn(ui::layout::kMainBounds.width, ui::layout::kMainBounds.height));
    }
    // The tuning dialog's START, which sounds the tone.
    static void clickToneStart(const std::string& dialog);

private:
    bool isMainWindow(const std::string& id) const;
    std::filesystem::path log_;
    std::unique_ptr<test::Process> process_;
    std::string window_;
};

// Visible windows whose title is exactly `title`, of one process if `pid` is given.
std::vector<std::string> windowsNamed(const std::string& title, pid_t pid = 0);
// Clicks inside a window at a twip rectangle's middle.
void clickInWindow(const std::string& window, ui::layout::TwipRect control);

std::filesystem::path artifactDir();
// The program the suite runs: this build's, or the one RAVOLIN_APP names.
std::filesystem::path programPath();

// Prints a measurement and adds it, after the current test's name, to the run's summary
// (summary.txt beside the recordings), which the test command shows at its end.
[[gnu::format(printf, 1, 2)]] void summary(const char* format, ...);

} // namespace ravolin::e2e
