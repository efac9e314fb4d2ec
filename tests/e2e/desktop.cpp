#include "tests/e2e/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>
#include <utility>

namespace ravolin::e2e {
namespace fs = std::filesystem;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

fs::path artifactDir() {
    const char* dir = std::getenv("RAVOLIN_E2E_ARTIFACTS");
    fs::path path = dir ? fs::path(dir) : fs::temp_directory_path() / "ravolin-e2e";
    fs::create_directories(path);
    return path;
}

void summary(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
    if (info && info->value_param()) {
        // The instantiation's prefix and the parameter's name say nothing the line does not.
        name = name.substr(name.find('/') + 1);
        name = name.substr(0, name.rfind('/'));
    }
    // One line per measurement, whatever the program printed into it.
    for (char* c = text; *c; ++c) {
        *c = *c == '\n' ? '|' : *c;
    }
    std::printf("%s\n", text);
    std::ofstream(artifactDir() / "summary.txt", std::ios::app) << name << ": " << text << "\n";
}

MonitorRecording::MonitorRecording(const AudioServer& server, fs::path wav) : wav_(std::move(wav)) {
    std::error_code ignored;
    fs::remove(wav_, ignored); // a file left by an earlier run would fake a flowing recording
    test::Process::Options options;
    options.env = server.clientEnv();
    // 40 ms: at 10, PipeWire's PulseAudio service inserts samples into the recording (an
    // exact click track measured 750 to 777 ms apart); at 40 it is exact on both servers,
    // idle and with the cores busy.
    options.prefix = {"setpriv", "--pdeathsig", "KILL", "--"};
    parec_ = std::make_unique<test::Process>(
        std::vector<std::string>{"parec", "-d", std::string(AudioServer::kSink) + ".monitor",
                                 "--file-format=wav", "--format=s16le", "--rate=48000",
                                 "--channels=1", "--latency-msec=40", wav_.string()},
        options);
    // Wait for half a second of audio: only then does the file follow the wall clock.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        std::error_code error;
        const auto bytes = fs::file_size(wav_, error);
        if (!error && bytes > 44 + 48000) {
            anchorWall_ = Clock::now();
            anchorMs_ = static_cast<double>(bytes - 44) / 2 / 48.0;
            flowing_ = true;
            startLeadMs_ = leadMs();
            return;
        }
        sleepMs(10);
    }
}

ReferenceTone::ReferenceTone(const AudioServer& server, fs::path raw) : raw_(std::move(raw)) {
    // 30 s of it at -30 dBFS, 16-bit stereo: longer than any scenario.
    {
        std::ofstream out(raw_, std::ios::binary);
        for (int i = 0; i < 48000 * 30; ++i) {
            const auto value = static_cast<std::int16_t>(
                std::lround(1000 * std::sin(2 * std::numbers::pi * kHz * i / 48000)));
            const std::int16_t frame[2] = {value, value};
            out.write(reinterpret_cast<const char*>(frame), sizeof frame);
        }
    }
    test::Process::Options options;
    options.env = server.clientEnv();
    options.prefix = {"setpriv", "--pdeathsig", "KILL", "--"};
    pacat_ = std::make_unique<test::Process>(
        std::vector<std::string>{"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                 "--channels=2", "--latency-msec=300",
                                 std::string("--device=") + AudioServer::kSink, raw_.string()},
        options);
    sleepMs(500);
}

ReferenceTone::~ReferenceTone() {
    pacat_.reset();
    std::error_code ignored;
    fs::remove(raw_, ignored);
}

double MonitorRecording::recordingMsAt(Clock::time_point moment) const {
    return anchorMs_ + std::chrono::duration<double, std::milli>(moment - anchorWall_).count();
}

double MonitorRecording::fileMs() const {
    std::error_code error;
    const auto bytes = fs::file_size(wav_, error);
    return !error && bytes >= 44 ? static_cast<double>(bytes - 44) / 96 : -1;
}

double MonitorRecording::leadMs() const {
    double lead = -1e9;
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) {
        if (const double ms = fileMs(); ms >= 0) {
            lead = std::max(lead, ms - nowMs());
        }
        sleepMs(2);
    }
    return lead;
}

test::Recording MonitorRecording::finish() {
    lostMs_ = flowing_ ? std::max(0.0, startLeadMs_ - leadMs()) : 0;
    // Let the file catch up with the wall clock, less what it lost, before the recorder goes.
    const auto until = Clock::now() + std::chrono::seconds(3);
    for (double ms = fileMs(); Clock::now() < until && ms >= 0 && ms < nowMs() - 20 - lostMs_;
         ms = fileMs()) {
        sleepMs(10);
    }
    parec_->stop();
    return test::readWav(wav_);
}

std::vector<std::string> windowsNamed(const std::string& title, pid_t pid) {
    std::vector<std::string> search{"xdotool", "search", "--onlyvisible"};
    if (pid > 0) {
        search.insert(search.end(), {"--all", "--pid", std::to_string(pid)});
    }
    search.insert(search.end(), {"--name", "^" + title + "$"});
    std::istringstream ids(test::capture(search));
    std::vector<std::string> found;
    for (std::string id; ids >> id;) {
        found.push_back(id);
    }
    return found;
}

void clickInWindow(const std::string& window, ui::layout::TwipRect control) {
    const int x = (control.left + control.width / 2) / 15;
    const int y = (control.top + control.height / 2) / 15;
    // Held down as long as a person's click is, about 100 ms: a button acts at the release.
    test::capture({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                   "mousedown", "1", "sleep", "0.1", "mouseup", "1"});
    sleepMs(60);
}

fs::path programPath() {
    // RAVOLIN_APP points the suite at another build of the program, such as the installed one.
    const char* installed = std::getenv("RAVOLIN_APP");
    return installed ? installed : RAVOLIN_APP_PATH;
}

App::App(Options options) {
    static int count = 0;
    log_ = artifactDir() / ("app-" + std::to_string(++count) + ".log");
    test::Process::Options process;
    process.env = options.env;
    // The other tests run offscreen; this one needs the real display.
    process.env.emplace("QT_QPA_PLATFORM", "xcb");
    // A UTF-8 locale whatever the caller's (`su - user` gives none): the program's titles and
    // text are Japanese, and the suite reads them back.
    process.env.emplace("LC_ALL", "C.UTF-8");
    // Killed with the suite if the suite is killed outright, as the audio servers are.
    process.prefix = {"setpriv", "--pdeathsig", "KILL", "--"};
    process.prefix.insert(process.prefix.end(), options.prefix.begin(), options.prefix.end());
    process.unset = options.unset;
    process.output = log_.string();
    std::vector<std::string> argv{programPath().string()};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    process_ = std::make_unique<test::Process>(std::move(argv), process);
}

std::vector<std::string> App::windowsNamed(const std::string& title) const {
    return e2e::windowsNamed(title, process_->pid());
}

bool App::isMainWindow(const std::string& id) const {
    // The failure box shares the title; the main window is the one far wider than it.
    std::istringstream geometry(test::capture({"xdotool", "getwindowgeometry", "--shell", id}));
    for (std::string line; std::getline(geometry, line);) {
        if (line.rfind("WIDTH=", 0) == 0) {
            return std::stoi(line.substr(6)) >= 500;
        }
    }
    return false;
}

bool App::waitForMainWindow() {
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < until && process_->running()) {
        for (const auto& id : windowsNamed("Ravolin")) {
            if (isMainWindow(id)) {
                window_ = id;
                test::capture({"xdotool", "mousemove", "--window", window_, "300", "300"});
                // Activation is how a window manager gives focus; without one, focus it.
                test::capture({"xdotool", "windowactivate", window_});
                test::capture({"xdotool", "windowfocus", "--sync", window_});
                sleepMs(200);
                return true;
            }
        }
        sleepMs(50);
    }
    return false;
}

std::string App::waitForOtherWindow(const std::string& title) {
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < until && process_->running()) {
        for (const auto& id : windowsNamed(title)) {
            if (!isMainWindow(id)) {
                return id;
            }
        }
        sleepMs(50);
    }
    return {};
}

void App::dismissBox(const std::string& box) {
    // Without a window manager the box has the keyboard only once it is clicked: a key before
    // that goes to no window at all.
    test::capture({"xdotool", "mousemove", "--window", box, "35", "17", "click", "1"});
    sleepMs(200);
    test::capture({"xdotool", "key", "Return"});
}

std::string App::openTuneDialog() {
    clickTune();
    const std::string dialog = waitForOtherWindow("チューニング");
    if (!dialog.empty()) {
        // Mapped is not yet ready: a click in its first moments can go unseen.
        test::capture({"xdotool", "windowfocus", "--sync", dialog});
        sleepMs(300);
    }
    return dialog;
}

std::string App::output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> App::saidLines() const {
    std::vector<std::string> said;
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ravolin:", 0) == 0) {
            said.push_back(line);
        }
    }
    return said;
}

void App::expectSaidOnce(const char* says) const {
    const auto said = saidLines();
    if (*says) {
        EXPECT_EQ(said.size(), 1u) << output();
        EXPECT_TRUE(!said.empty() && said.front().find(says) != std::string::npos) << output();
    } else {
        EXPECT_TRUE(said.empty()) << output();
    }
}

void App::clickToneStart(const std::string& dialog) {
    clickInWindow(dialog, ui::layout::kToneStartButton);
}

void App::clickTwips(ui::layout::TwipRect control) {
    clickInWindow(window_, control);
}

void App::key(const std::string& keys) {
    test::capture({"xdotool", "key", "--delay", "30", keys});
    sleepMs(40);
}

void App::type(const std::string& text) {
    test::capture({"xdotool", "type", "--delay", "30", text});
    sleepMs(40);
}

void App::enterBeatAndTempo(const std::string& beat, const std::string& tempo) {
    clickBeatBox();
    key("ctrl+a");
    type(beat);
    key("Return");
    key("ctrl+a");
    type(tempo);
    key("Return");
}

std::string App::flightPanelDigest() {
    // Picture1 at its design place, 612 x 407 pixels at (24, 72).
    return test::capture(
        {"sh", "-c", "import -window " + window_ + " -crop 612x407+24+72 +repage rgb:- | md5sum"});
}

} // namespace ravolin::e2e
