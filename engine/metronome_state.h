#pragma once

#include <cstdint>

namespace ravolin::engine {

// The one record of run state. It lives for the whole program and is shared by the beat
// engine, the flight path and the transport rules.
struct MetronomeState {
    double tempo = 0;             // beats per minute, 1..210 once a run has started
    std::int16_t beatsPerBar = 0; // 1..6 once a run has started
    double beatPeriodMs = 0;
    double gravity = 0; // ball height units per ms²

    double launchSpeed = 0; // height units per ms
    double peakHeight = 0;  // height units
    double stepSpeed = 0;   // marks per ms, mark-to-mark flight
    double returnSpeed = 0; // marks per ms, the jump back from the last mark to mark 0
    double flightSpeed = 0; // marks per ms, the current flight

    std::int16_t nextBeat = 0;     // 0-based bar position of the beat to play next
    std::int16_t shownBeat = 0;    // bar position of the beat played last
    std::int32_t beatTick = 0;     // clock reading when the last beat was played
    std::int32_t runStartTick = 0; // clock reading when the run started

    // 64 bits so that a run of many hours keeps its schedule: 16 bits would overflow after
    // 32,767 beats (under 7 hours at 80 BPM).
    std::int64_t beatCount = 0;

    bool beatDue = false;
    bool stopPending = false;
    bool isStopped = false; // the button shows START
    bool soundOn = false;
    int clickNote = 37;
    int clickVelocity = 127;
};

} // namespace ravolin::engine
