#include "app/command_line.h"
#include "app/metronome.h"
#include "engine/steady_tick_clock.h"
#include "sound/fluidsynth_port.h"
#include "sound/process_setup.h"

#include <QApplication>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using ravolin::app::CommandLine;

QtMessageHandler qtDefaultHandler = nullptr;

// While the window system is being reached: Qt aborts when none answers, with advice meant
// for packagers. The user gets one line and an exit code instead.
void reportMissingDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs("ravolin: no display found (is DISPLAY or WAYLAND_DISPLAY set?)\n", stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (context.category && std::string_view(context.category).starts_with("qt.qpa")) {
        return; // the platform plugin's steps on the way to that failure
    }
    qtDefaultHandler(type, context, text);
}

void say(const std::string& line) {
    std::fprintf(stderr, "ravolin: %s\n", line.c_str());
}

// The av-offset in the user's settings file, if it holds a usable one.
std::optional<double> avOffsetFromSettings() {
    // The native format on Linux is this INI text in ~/.config/Ravolin/Ravolin.conf.
    const QSettings settings("Ravolin", "Ravolin");
    const QVariant value = settings.value(ravolin::app::kAvOffsetKey);
    if (!value.isValid()) {
        return std::nullopt;
    }
    // A comma makes the file's value a list.
    const std::string text = value.toStringList().join(",").toStdString();
    const auto offset = ravolin::app::parseAvOffset(text);
    if (!offset) {
        say(settings.fileName().toStdString() + ": " + ravolin::app::kAvOffsetKey + "=" + text +
            " is not a number of ms from -200 to 200; the ball is timed for one screen refresh");
    }
    return offset;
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
    auto port = std::make_unique<ravolin::sound::FluidSynthPort>(clock);
    // The SoundFont is checked and the audio server is reached while the window is being
    // built; the load step waits until the port knows it opens, so that a failure's message
    // still comes before the window. The SoundFont's parse and the clicks' sounds wait for the
    // window, which they would otherwise slow.
    std::promise<bool> decided;
    std::future<bool> opened = decided.get_future();
    port->holdRenderingUntilGoOn();
    std::jthread opening([&port = *port, &decided] {
        bool decidedOpen = false;
        const bool playing = port.open([&](bool ok) {
            decidedOpen = ok;
            decided.set_value(ok);
        });
        // A SoundFont that cannot be loaded is found after the window: no box, but the line.
        if (decidedOpen && !playing) {
            say(port.failure());
        }
    });
    // The ball repaints a small square at every frame of the screen. Put through X's shared
    // memory, each repaint is also answered by a completion event that wakes two of Qt's
    // threads; sent over the socket, so small a square costs less. The user's choice stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    // Qt sees only its own options.
    std::vector<char*> qtArgv{argv[0]};
    std::vector<std::string> toolkitArgs = line.toolkitArgs;
    for (auto& arg : toolkitArgs) {
        qtArgv.push_back(arg.data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    qtDefaultHandler = qInstallMessageHandler(reportMissingDisplay);
    QApplication app(qtArgc, qtArgv.data());
    qInstallMessageHandler(qtDefaultHandler);
    QApplication::setApplicationName("Ravolin");
    QApplication::setDesktopFileName("io.github.ravolin.Ravolin");

    ravolin::app::MetronomeOptions options;
    const bool onCommandLine = line.avOffsetMs || !line.messages.empty();
    options.avOffsetMs = onCommandLine ? line.avOffsetMs : avOffsetFromSettings();

    ravolin::sound::FluidSynthPort& clicks = *port;
    options.wakeOutput = [&clicks] { clicks.wake(); };
    // The port's own waits end after about a second of a server that does not answer; this
    // one ends the wait for anything else that holds the port up, so that the window comes.
    options.openOutput = [&opened, &clicks] {
        const auto limit = std::chrono::milliseconds(ravolin::sound::kOpenWaitLimitMs);
        if (opened.wait_for(limit) == std::future_status::timeout && clicks.abandon()) {
            say("no sound output: none opened within " + std::to_string(limit.count()) + " ms");
            return false;
        }
        const bool ok = opened.get();
        if (!ok) {
            say(clicks.failure());
        }
        return ok;
    };
    ravolin::app::Metronome metronome(std::move(port), clicks, clock, std::move(options));
    metronome.load();
    metronome.window().show();
    // The window is mapped as the event loop first runs: the clicks' sounds are made after.
    QTimer::singleShot(0, [&clicks] { clicks.goOn(); });
    const int status = QApplication::exec();
    opening.join(); // before the port goes with the metronome
    return status;
}
