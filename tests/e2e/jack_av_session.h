#pragma once

#include "tests/e2e/desktop.h"
#include "tests/e2e/fake_input.h"
#include "tests/e2e/screen_grabber.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravolin::e2e {

// The program sending its clicks to a JACK MIDI port, watched as a musician playing along with
// a MIDI device would: the flight panel grabbed every millisecond, and each click event kept
// with its frame by a recorder on a private jackd (dummy backend, 48 kHz, 256-frame periods).
// The display delays nothing: --av-offset=0.
class JackAvSession {
public:
    // What one run showed: per beat after the first (which the ball stands on before START's
    // click), the click event's moment at the port less the moment the ball first stood on the
    // beat's mark.
    struct Run {
        std::vector<double> offsetsMs;
        int notOnMark = 0; // beats whose ball never stood on its mark
        int noClick = 0;   // beats shown with no click event near them
        std::size_t clicks = 0;
        std::size_t flights = 0;
        double jackLessSteadyMs = 0; // JACK's clock less the steady clock, as read before it
        std::string perBeat;         // each beat's offset, for the log
    };

    JackAvSession(const std::string& serverName, int tempo);
    // Empty when the session is up; what failed otherwise.
    const std::string& failure() const { return failure_; }

    // START, `beats` beats in 4/4, STOP in the flight to the last one.
    Run play(int beats);

private:
    int tempo_;
    test::JackServer jackd_;
    std::unique_ptr<test::JackMidiRecorder> recorder_;
    std::optional<App> program_;
    std::optional<FakeInput> input_;
    PixelRect panel_;
    std::optional<ScreenGrabber> grabber_;
    std::string failure_;
};

} // namespace ravolin::e2e
