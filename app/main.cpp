#include "app/metronome.h"
#include "engine/steady_tick_clock.h"
#include "sound/fluidsynth_port.h"
#include "sound/process_setup.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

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

} // namespace

int main(int argc, char* argv[]) {
    ravolin::sound::prepareProcess(); // before Qt starts any thread
    // The ball repaints a small square at every frame of the screen. Put through X's shared
    // memory, each repaint is also answered by a completion event that wakes two of Qt's
    // threads; sent over the socket, so small a square costs less. The user's choice stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    qtDefaultHandler = qInstallMessageHandler(reportMissingDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtDefaultHandler);
    QApplication::setApplicationName("Ravolin");
    QApplication::setDesktopFileName("io.github.ravolin.Ravolin");

    // Static: a close abandoned on a frozen audio server may still read it while the
    // process exits.
    static const ravolin::engine::SteadyTickClock clock;
    ravolin::app::Metronome metronome(std::make_unique<ravolin::sound::FluidSynthPort>(clock),
                                      clock);
    metronome.load();
    metronome.window().show();
    return QApplication::exec();
}
