/*
 * Measures, beat by beat, how far the program's MIDI click lies from the ball's arrival on its
 * mark. The constructor brings up the server, recorder, program, input and grabber in turn. play()
 * then presses START and STOP at planned moments and compares the recorded events with the grabbed
 * pictures. The pictures carry steady-clock times and the events JACK times, so the events are
 * shifted by an offset read anew for each run.
 */
#include "tests/e2e/jack_av_session.h"

#include "tests/e2e/av_session.h"
#include "tests/e2e/ball_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace ravolin::e2e {

namespace {

// JACK's clock (the raw monotonic clock, which NTP does not slew) less the steady clock, in
// ms: of a few readings, the one bracketed most tightly.
double jackLessSteadyMs(const test::JackMidiRecorder& recorder) {
    double best = 0;
    double tightest = INFINITY;
    for (int i = 0; i < 50; ++i) {
        const double before = msOf(Clock::now());
        const double jack = static_cast<double>(recorder.nowUs()) / 1000;
        const double after = msOf(Clock::now());
        if (after - before < tightest) {
            tightest = after - before;
            // The middle of the bracket stands for the moment JACK's clock was read: 100.000 and
            // 100.006 around a reading of 5100.004 give 5000.001, off by at most half the bracket,
            // 0.003 ms.
            best = jack - (before + after) / 2;
        }
    }
    return best;
}

std::vector<BallSample> samplesOf(const std::vector<ScreenGrabber::Grab>& grabs, double fromMs,
                                  double toMs) {
    std::vector<BallSample> samples;
    for (const auto& g : grabs) {
        if (g.atMs > fromMs && g.atMs < toMs) {
            // A shape of 29 to 31 pixels each way counts as whole; the others are passed on too,
            // only marked.
            const bool whole = std::abs(g.width - 30) <= 1 && std::abs(g.height - 30) <= 1;
            samples.push_back({g.atMs, g.found, g.x, g.y, whole, g.tookMs});
        }
    }
    return samples;
}

} // namespace

JackAvSession::JackAvSession(const std::string& serverName, int tempo)
    : tempo_(tempo), jackd_(serverName) {
    // The first step to fail sets failure_ and returns, leaving the later members empty. play()
    // uses them unchecked, so it may be called only when failure() is empty.
    if (!jackd_.start()) {
        failure_ = "jackd did not start:\n" + jackd_.log();
        return;
    }
    recorder_ = test::JackMidiRecorder::open(serverName + "-rec");
    if (!recorder_) {
        failure_ = "the recorder found no JACK server";
        return;
    }
    // Started after the recorder because it is given the recorder's port name. The environment
    // variable leads its JACK client to the private server.
    program_.emplace(App::Options{{{"JACK_DEFAULT_SERVER", jackd_.name()}},
                                  {},
                                  {},
                                  {"--midi-out=" + recorder_->portName(), "--av-offset=0"}});
    if (!program_->waitForMainWindow()) {
        failure_ = "the main window never came up; the program said:\n" + program_->output();
        return;
    }
    input_.emplace();
    if (!input_->ok()) {
        failure_ = "no XTest on the display";
        return;
    }
    const auto window = ScreenGrabber::grabWindow(program_->window());
    panel_ = AvSession::panelIn(window.width, window.height);
    grabber_.emplace(program_->window(), panel_);
    if (!grabber_->ok()) {
        failure_ = "the flight panel could not be grabbed (MIT-SHM)";
        return;
    }
    grabber_->start();
    program_->enterBeatAndTempo("4", std::to_string(tempo_));
    sleepMs(300);
}

JackAvSession::Run JackAvSession::play(int beats) {
    const double periodMs = 60000.0 / tempo_;
    Run run;
    // Drops what came before this run, so that earlier clicks are neither counted nor matched.
    recorder_->clear();
    run.jackLessSteadyMs = jackLessSteadyMs(*recorder_);
    const auto start = input_->clickAt(program_->window(), ui::layout::kStartButton,
                                       Clock::now() + std::chrono::milliseconds(250));
    // STOP in the flight to the last beat.
    input_->clickAt(program_->window(), ui::layout::kStartButton,
                    start + ms((beats - 1.5) * periodMs));
    // With 12 beats at 80 BPM, STOP is due 7875 ms after START and the wait ends at 8650 ms, 400
    // ms past the last beat.
    const auto end = start + ms((beats - 1) * periodMs + 400);
    std::this_thread::sleep_until(end);

    const double startMs = msOf(start);
    const double endMs = msOf(end);
    std::vector<double> clicksMs;
    for (const auto& e : recorder_->events()) {
        // A note-on on channel 10; in MIDI a note-on with velocity zero means note-off, so it is
        // no click.
        if (e.bytes[0] == 0x99 && e.bytes[2] > 0) {
            clicksMs.push_back(static_cast<double>(e.us) / 1000 - run.jackLessSteadyMs);
        }
    }
    run.clicks = clicksMs.size();
    const auto geometry = PanelGeometry::ofPanel(panel_.width, panel_.height, 4);
    const BallTrack track(samplesOf(grabber_->grabs(), startMs - 300, endMs), geometry, periodMs);
    const auto flights = track.flights(startMs, endMs);
    run.flights = flights.size();
    const auto shown = track.beats(flights, startMs);
    for (std::size_t j = 1; j < shown.size(); ++j) {
        if (!shown[j].onMarkMs) {
            ++run.notOnMark;
            run.perBeat += " [never on mark]";
            continue;
        }
        const double on = *shown[j].onMarkMs;
        const auto nearest =
            std::min_element(clicksMs.begin(), clicksMs.end(), [&](double a, double b) {
                return std::abs(a - on) < std::abs(b - on);
            });
        // Without any clicks min_element returns end, which has to be tested before it is
        // dereferenced. At 80 BPM a click more than 250 ms away is not taken for the beat's.
        if (nearest == clicksMs.end() || std::abs(*nearest - on) > periodMs / 3) {
            ++run.noClick;
            run.perBeat += " [no click]";
            continue;
        }
        // Positive when the click went out after the ball reached the mark.
        run.offsetsMs.push_back(*nearest - on);
        char text[32];
        std::snprintf(text, sizeof text, " %+.2f", run.offsetsMs.back());
        run.perBeat += text;
    }
    return run;
}

} // namespace ravolin::e2e
