#pragma once

#include "tests/e2e/desktop.h"
#include "tests/support/process.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace ravolin::bench {

// A metronome measured side by side: the built program, or the peer gtick (GTK, playing
// through libpulse-simple), started on a private audio server, set to a tempo in 4/4 and
// started and stopped from the keyboard, as a user would.
class BenchedProgram {
public:
    enum class Kind { Ravolin, Gtick };

    // Starts the program on `server`. gtick reads its tempo, meter and sound device from its
    // options file ($HOME/.gtickrc), written here; the built program is set once its window
    // shows.
    BenchedProgram(Kind kind, const e2e::AudioServer& server, int tempo);

    static const char* name(Kind kind) { return kind == Kind::Ravolin ? "Ravolin" : "gtick"; }
    // Just before the program was started.
    e2e::Clock::time_point launchedAt() const { return launchedAt_; }
    pid_t pid() const;
    // Waits for the main window, gives it the focus and sets the tempo in 4/4 (the built
    // program); false if it never showed.
    bool ready();
    // START, or STOP while it runs.
    void startOrStop();
    // The built program as the end-to-end suite drives it (its tuning dialog); null for gtick.
    e2e::App* ravolin() { return ravolin_.get(); }

private:
    Kind kind_;
    int tempo_;
    e2e::Clock::time_point launchedAt_;
    std::unique_ptr<e2e::App> ravolin_;
    std::unique_ptr<test::Process> gtick_;
    std::string gtickWindow_;
};

} // namespace ravolin::bench
