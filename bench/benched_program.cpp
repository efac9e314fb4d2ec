/*
 * Launches one of two metronomes and drives either through the same calls. The constructor fills
 * exactly one of the two process pointers, and the other methods branch on which one that is.
 * ready() has to succeed before startOrStop(), because it finds the window that gtick's keystrokes
 * go to.
 */
#include "bench/benched_program.h"

#include <fstream>
#include <sstream>

namespace ravolin::bench {

BenchedProgram::BenchedProgram(Kind kind, const e2e::AudioServer& server, int tempo)
    : kind_(kind), tempo_(tempo) {
    auto env = server.clientEnv();
    if (kind == Kind::Ravolin) {
        launchedAt_ = e2e::Clock::now();
        ravolin_ = std::make_unique<e2e::App>(e2e::App::Options{env, {}});
        return;
    }
    // Accents 1000: the first beat of the four accented. Without SoundDevice it opens the OSS
    // device, which this machine has not.
    std::ofstream(env.at("HOME") + "/.gtickrc") << "SoundDevice = <pulseaudio>\n"
                                                << "Speed = " << tempo << "\n"
                                                << "Volume = 100\n"
                                                << "Meter = 4\n"
                                                << "Accents = 1000\n"
                                                << "VisualTick = 0\n";
    env.emplace("LC_ALL", "C.UTF-8");
    test::Process::Options options;
    options.env = env;
    // setpriv replaces itself with gtick, so the pid stays the same, and the kernel kills gtick if
    // its parent dies first.
    options.prefix = {"setpriv", "--pdeathsig", "KILL", "--"};
    options.output = (e2e::artifactDir() / "gtick.log").string();
    // Taken after the options file is written, so that work does not count towards gtick's
    // start-up. The temporary stream closed at the end of its statement, so the file is complete
    // by now.
    launchedAt_ = e2e::Clock::now();
    gtick_ = std::make_unique<test::Process>(std::vector<std::string>{"gtick"}, options);
}

pid_t BenchedProgram::pid() const {
    return ravolin_ ? ravolin_->process().pid() : gtick_->pid();
}

bool BenchedProgram::ready() {
    if (ravolin_) {
        if (!ravolin_->waitForMainWindow()) {
            return false;
        }
        ravolin_->enterBeatAndTempo("4", std::to_string(tempo_));
        return true;
    }
    // Its unmapped client-leader window shares the name; only the main window is visible.
    const auto until = e2e::Clock::now() + std::chrono::seconds(15);
    // Ends early if gtick exits, instead of waiting out the 15 seconds. A search that finds
    // nothing leaves the id empty and the loop goes on.
    while (gtickWindow_.empty() && e2e::Clock::now() < until && gtick_->running()) {
        std::istringstream ids(test::capture({"xdotool", "search", "--onlyvisible", "--pid",
                                              std::to_string(gtick_->pid()), "--name", "^GTick"}));
        ids >> gtickWindow_;
        e2e::sleepMs(50);
    }
    if (gtickWindow_.empty()) {
        return false;
    }
    test::capture({"xdotool", "windowfocus", "--sync", gtickWindow_});
    e2e::sleepMs(200);
    return true;
}

// The same key starts and stops, and no state is kept here, so callers must keep track of which of
// the two a call does.
void BenchedProgram::startOrStop() {
    if (ravolin_) {
        // After the tempo, and after STOP, the focus is on START/STOP.
        ravolin_->key("space");
        return;
    }
    // Metronome > Start/Stop.
    test::capture({"xdotool", "windowfocus", "--sync", gtickWindow_});
    test::capture({"xdotool", "key", "ctrl+s"});
    e2e::sleepMs(40);
}

} // namespace ravolin::bench
