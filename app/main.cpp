#include "app/command_line.h"
#include "app/display_check.h"
#include "app/metronome.h"
#include "app/midi_device.h"
#include "app/settings_file.h"
#include "app/shown_text.h"
#include "engine/steady_tick_clock.h"
#include "sound/process_setup.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ravolin::app::CommandLine;

QtMessageHandler qtDefaultHandler = nullptr;

// While the window system is being reached: what the toolkit says about its platforms, and
// the other messages of its start, held back so that they come only once a window can.
struct ToolkitStart {
    ravolin::app::DisplayAttempts attempts;
    std::vector<std::pair<QtMsgType, QString>> heldBack;
};
ToolkitStart* toolkitStart = nullptr;

// Qt aborts when no window system answers, with advice meant for packagers. The user gets
// one line naming what is missing, and an exit code, instead.
void reportMissingDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const std::string line = text.toStdString();
    ravolin::app::noteToolkitMessage(toolkitStart->attempts, line);
    if (type == QtFatalMsg) {
        const std::string why =
            ravolin::app::whyNoDisplay(toolkitStart->attempts, ravolin::app::displayEnvironment());
        std::fprintf(stderr, "ravolin: %s\n", why.c_str());
        std::_Exit(EXIT_FAILURE);
    }
    if (context.category && std::string_view(context.category).starts_with("qt.qpa")) {
        return; // the platform plugin's steps on the way to that failure
    }
    toolkitStart->heldBack.emplace_back(type, text);
}

void say(const std::string& line) {
    std::fprintf(stderr, "ravolin: %s\n", line.c_str());
}

// What the user's settings file holds for this program, read once, before anything starts.
struct Settings {
    std::optional<double> avOffsetMs;
    std::optional<std::string> midiOut; // empty: connect nothing
};

// `avOffsetWanted`: the command line gave none, so the file's value counts and is checked.
Settings readSettings(bool avOffsetWanted) {
    const auto file = ravolin::app::SettingsFile::read(
        ravolin::app::SettingsFile::locate(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
    const std::string where = ravolin::app::escapedText(file.path().native());
    if (!file.problem().empty()) {
        say(where + " " + file.problem() + "; its settings are not used");
        return {};
    }
    Settings settings;
    settings.midiOut = file.value(ravolin::app::kMidiOutKey);
    if (const auto text = file.value(ravolin::app::kAvOffsetKey); text && avOffsetWanted) {
        settings.avOffsetMs = ravolin::app::parseAvOffset(*text);
        if (!settings.avOffsetMs) {
            say(where + ": " + ravolin::app::kAvOffsetKey + "=" + ravolin::app::shownText(*text) +
                " is not a number of ms from -200 to 200; the ball is timed for one screen "
                "refresh");
        }
    }
    return settings;
}

} // namespace

int main(int argc, char* argv[]) {
    const CommandLine line = ravolin::app::parseCommandLine({argv + 1, argv + argc});
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(ravolin::app::helpText().c_str(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::Version:
        std::printf("ravolin %s\n", RAVOLIN_VERSION);
        return EXIT_SUCCESS;
    case CommandLine::Action::Refuse:
        say(line.messages.front());
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    for (const auto& message : line.messages) {
        say(message);
    }

    ravolin::sound::prepareProcess(); // before Qt starts any thread
    // Static: a close abandoned on a frozen audio server may still read it while the
    // process exits.
    static const ravolin::engine::SteadyTickClock clock;
    // The file is read only for what the command line leaves open.
    const Settings settings =
        line.avOffsetGiven && line.midiOut ? Settings{} : readSettings(!line.avOffsetGiven);
    auto device =
        ravolin::app::makeMidiDevice(clock, line.midiOut ? line.midiOut : settings.midiOut, say);
    // The SoundFont is checked and the audio server is reached while the window is being
    // built; the load step waits until the port knows it opens, so that a failure's message
    // still comes before the window.
    std::promise<bool> decided;
    std::future<bool> opened = decided.get_future();
    std::jthread opening(
        [&device, &decided] { device.open([&decided](bool ok) { decided.set_value(ok); }); });
    // The ball repaints a small square at every frame of the screen. Put through X's shared
    // memory, each repaint is also answered by a completion event that wakes two of Qt's
    // threads; sent over the socket, so small a square costs less. The user's choice stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    // Qt sees only its own options.
    std::vector<char*> qtArgv{argv[0]};
    std::vector<std::string> toolkitArgs = line.toolkitArgs;
    const bool userChosePlatform = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
                                   ravolin::app::choosesPlatform(toolkitArgs);
    if (const auto platform =
            ravolin::app::platformToAskFor(ravolin::app::displayEnvironment(), userChosePlatform)) {
        toolkitArgs.insert(toolkitArgs.begin(), {"-platform", *platform});
    }
    for (auto& arg : toolkitArgs) {
        qtArgv.push_back(arg.data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    ToolkitStart start;
    toolkitStart = &start;
    qtDefaultHandler = qInstallMessageHandler(reportMissingDisplay);
    QApplication app(qtArgc, qtArgv.data());
    qInstallMessageHandler(qtDefaultHandler);
    toolkitStart = nullptr;
    for (const auto& [type, text] : start.heldBack) {
        qtDefaultHandler(type, QMessageLogContext(), text);
    }
    QApplication::setApplicationName("Ravolin");
    QApplication::setDesktopFileName("io.github.ravolin.Ravolin");

    ravolin::app::MetronomeOptions options;
    options.avOffsetMs = line.avOffsetGiven ? line.avOffsetMs : settings.avOffsetMs;

    options.wakeOutput = device.wake;
    // The port's own waits end after about a second of a server that does not answer; this
    // one ends the wait for anything else that holds the port up, so that the window comes.
    options.openOutput = [&opened, &device] {
        const auto limit = device.openWaitLimit;
        if (device.abandon && opened.wait_for(limit) == std::future_status::timeout &&
            device.abandon()) {
            say("no sound output: none opened within " + std::to_string(limit.count()) + " ms");
            return false;
        }
        const bool ok = opened.get();
        if (!ok && device.failure) {
            say(device.failure());
        }
        return ok;
    };
    ravolin::app::Metronome metronome(std::move(device.port), *device.clicks, clock,
                                      std::move(options));
    metronome.load();
    metronome.window().show();
    // The window is mapped as the event loop first runs: the clicks' sounds are made after.
    if (device.goOn) {
        QTimer::singleShot(0, device.goOn);
    }
    const int status = QApplication::exec();
    opening.join(); // before the port goes with the metronome
    return status;
}
