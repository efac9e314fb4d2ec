#include "engine/steady_tick_clock.h"
#include "sound/fluidsynth_port.h"
#include "sound/process_setup.h"
#include "ui/main_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    ravolin::sound::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Ravolin");

    ravolin::engine::SteadyTickClock clock;
    ravolin::sound::FluidSynthPort port(clock);
    ravolin::ui::MainWindow window(port, clock);
    window.load();
    window.show();
    return QApplication::exec();
}
