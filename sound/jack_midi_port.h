#pragma once

#include "engine/click_scheduler.h"
#include "engine/midi_out.h"
#include "engine/tick_clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ravolin::sound {

struct JackMidiSettings {
    // The JACK port the output is connected to (a synth's MIDI input, a bridge to a hardware
    // port); empty: none, for a user who patches it in a graph tool.
    std::string destination;
    std::string clientName = "Ravolin";
    // D in JACK periods: a click for now reaches the next cycle, and the wake-up of that
    // cycle's thread may come late by up to a period more.
    int delayPeriods = 2;
    // close() waits no longer for a stuck server: what is left finishes on its own thread.
    std::chrono::milliseconds closeLimit{300};
    // How long close() gives a last cycle to carry the note-offs of what still sounds.
    std::chrono::milliseconds flushLimit{100};
    // How often a server that went away is asked for again.
    std::chrono::milliseconds retryInterval{200};
    // One line for the user (stderr in the program): what failed, what came back.
    std::function<void(const std::string&)> say;
};

// The program's MIDI output as a JACK client with one MIDI output port: every message goes
// out byte for byte, each click at the frame of its due time plus delayMs on JACK's clock,
// followed against the tick clock. Messages without a due time go out in the next cycle, in
// order. The process callback takes everything from a lock-free queue and never waits.
class JackMidiPort final : public engine::MidiOut, public engine::ClickScheduler {
public:
    explicit JackMidiPort(const engine::TickClock& clock, JackMidiSettings settings = {});
    ~JackMidiPort() override;
    JackMidiPort(const JackMidiPort&) = delete;
    JackMidiPort& operator=(const JackMidiPort&) = delete;

    // MidiOut. A server that is not running is never started: the open fails, as it does when
    // the destination does not exist, with a line saying which.
    bool open() override;
    void send(engine::ShortMessage message) override;
    // What still sounds gets its note-off first, within flushLimit.
    void close() override;

    // ClickScheduler
    void schedule(engine::ShortMessage message, engine::TickTime due) override;
    void cancelFrom(engine::TickTime from) override;
    double lookAheadMs() const override;
    void setRunGoing(bool) override {}
    // D plus the playback latency JACK states for the port.
    double heardDelayMs() const override;

    // While open: D, the client's full port name ("Ravolin:midi_out").
    double delayMs() const;
    std::string portName() const;

    struct Stats {
        std::int64_t cycles = 0;
        // Clicks that found their frame gone by, and were played at the start of a cycle.
        std::int64_t lateClicks = 0;
        // Messages that found the queue or the cycle's list full.
        std::int64_t dropped = 0;
        // Times the client came back after its server went away.
        std::int64_t reconnects = 0;
    };
    Stats stats() const;

private:
    struct Link;

    const engine::TickClock& clock_;
    JackMidiSettings settings_;
    std::shared_ptr<Link> link_;
};

} // namespace ravolin::sound
