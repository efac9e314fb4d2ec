/*
 * Brings up an audio-visual test session and reduces what it records to numbers the scenarios can
 * judge. The constructor builds it in dependency order: the audio server, the program pointed at
 * that server, the recorder, the input and, if wanted, the panel grabber. The first step to fail
 * leaves its reason in failure_ and everything after it null, so a caller checks failure() before
 * using any accessor. Hold-up watches come later through watchHoldUps(); times are exchanged as
 * steady-clock milliseconds.
 */
#include "tests/e2e/av_session.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ravolin::e2e {

double msOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// The inverse of msOf, to the clock's own tick: the cast drops any fraction of a tick.
std::chrono::steady_clock::time_point atMs(double ms) {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(ms)));
}

pid_t displayServerPid() {
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        return 0;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // Entries that are no process have no comm to read and are skipped here; /proc/self
        // carries this test's own name, so stoi below sees only numeric folder names.
        if (!std::getline(comm, name) || name != "Xvfb") {
            continue;
        }
        std::ifstream cmdline(entry.path() / "cmdline");
        // Arguments in cmdline are separated by NUL bytes. One must equal DISPLAY in full, so a
        // server on :9 is not taken for :99.
        for (std::string arg; std::getline(cmdline, arg, '\0');) {
            if (arg == display) {
                return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
            }
        }
    }
    return 0;
}

PixelRect AvSession::panelIn(int windowWidth, int windowHeight) {
    // The layout rule works in fifteenths of a pixel: a 400-pixel width goes in as 6000, and a
    // left edge of 307 comes back as pixel 20, the division dropping the remainder.
    const auto panel = ui::layout::flightPanelIn(windowWidth * 15, windowHeight * 15);
    return {panel.left / 15, panel.top / 15, panel.width / 15, panel.height / 15};
}

AvSession::AvSession(AudioServer::Kind kind, bool grab, int avOffsetMs) {
    server_ = std::make_unique<AudioServer>(kind);
    if (!server_->ready()) {
        failure_ = std::string(server_->name()) + " did not start:\n" + server_->log();
        return;
    }
    program_ = std::make_unique<App>(
        App::Options{server_->clientEnv(), {}, {}, {"--av-offset=" + std::to_string(avOffsetMs)}});
    if (!program_->waitForMainWindow()) {
        failure_ = "the main window never came up; the program said:\n" + program_->output();
        return;
    }
    monitor_ = std::make_unique<SinkMonitor>(*server_);
    if (!monitor_->flowing()) {
        failure_ = "the sink's monitor delivered nothing";
        return;
    }
    input_ = std::make_unique<FakeInput>();
    if (!input_->ok()) {
        failure_ = "no XTest on the display";
        return;
    }
    if (!grab) {
        return;
    }
    const auto window = ScreenGrabber::grabWindow(program_->window());
    panel_ = panelIn(window.width, window.height);
    // The panel's one-pixel black border where the rule puts it, the white inside next to it.
    const auto dark = [&](int x, int y) {
        // Three bytes a pixel, row after row. A point past the end of the picture counts as not
        // dark, so a border expected there fails the check.
        const auto at = static_cast<std::size_t>((y * window.width + x) * 3);
        return at + 2 < window.rgb.size() &&
               window.rgb[at] + window.rgb[at + 1] + window.rgb[at + 2] < 3 * 100;
    };
    const PixelRect& p = panel_;
    if (!dark(p.x, p.y + 10) || !dark(p.x + p.width - 1, p.y + 10) || !dark(p.x + 10, p.y) ||
        !dark(p.x + 10, p.y + p.height - 1) || dark(p.x + 1, p.y + 10) || dark(p.x + 10, p.y + 1)) {
        std::ostringstream text;
        text << "no flight panel with its border at " << p.x << ", " << p.y << " (" << p.width
             << " x " << p.height << ") in the " << window.width << " x " << window.height
             << " window";
        failure_ = text.str();
        return;
    }
    grabber_ = std::make_unique<ScreenGrabber>(program_->window(), panel_);
    if (!grabber_->ok()) {
        failure_ = "the flight panel could not be grabbed (MIT-SHM)";
        return;
    }
    grabber_->start();
}

void AvSession::watchHoldUps() {
    const pid_t program = program_->process().pid();
    const pid_t server = server_->frontPid();
    // On Linux a process's main thread has the process's own id, hence the same number twice.
    serverThread_ = std::make_unique<test::HoldUpWatch>(server, server);
    refillThread_ = test::watchRefillThread(program);
    uiThread_ = std::make_unique<test::HoldUpWatch>(program, program);
    if (const pid_t x = displayServerPid()) {
        display_ = std::make_unique<test::HoldUpWatch>(x, x);
    }
}

double AvSession::soundHeldUpMs(Clock::time_point from, Clock::time_point to) const {
    // The longer of the two hold-ups, not their sum: 12 ms and 7 ms give 12. A watch that was not
    // set up counts as 0.
    double ms = serverThread_ ? serverThread_->longestHoldUpMs(from, to) : 0;
    if (refillThread_) {
        ms = std::max(ms, refillThread_->longestHoldUpMs(from, to));
    }
    return ms;
}

double AvSession::pictureHeldUpMs(Clock::time_point from, Clock::time_point to) const {
    double ms = uiThread_ ? uiThread_->longestHoldUpMs(from, to) : 0;
    if (display_) {
        ms = std::max(ms, display_->longestHoldUpMs(from, to));
    }
    return ms;
}

void AvSession::enterBeatAndTempo(const std::string& beat, const std::string& tempo) {
    input_->clickAt(program_->window(), textOf(ui::layout::kBeatBox),
                    Clock::now() + std::chrono::milliseconds(200));
    // Ctrl+A selects the old text so that typing replaces it. Beat 4 and tempo 210 become ctrl+a,
    // 4, Return, ctrl+a, 2, 1, 0, Return.
    std::vector<std::string> keys{"ctrl+a"};
    for (const char c : beat) {
        keys.emplace_back(1, c);
    }
    keys.insert(keys.end(), {"Return", "ctrl+a"});
    for (const char c : tempo) {
        keys.emplace_back(1, c);
    }
    keys.emplace_back("Return");
    input_->keys(keys);
}

std::vector<BallSample> AvSession::ballSamples() const {
    std::vector<BallSample> samples;
    // Needs the grabber, which is null in a session made with `grab` false.
    for (const auto& g : grabber_->grabs()) {
        // Whole means 29 to 31 pixels both ways; a ball partly out of view measures less.
        const bool whole = std::abs(g.width - 30) <= 1 && std::abs(g.height - 30) <= 1;
        samples.push_back({g.atMs, g.found, g.x, g.y, whole, g.tookMs});
    }
    return samples;
}

} // namespace ravolin::e2e
