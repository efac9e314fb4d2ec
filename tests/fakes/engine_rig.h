#pragma once

#include "engine/beat_engine.h"
#include "engine/metronome_state.h"
#include "engine/transport.h"
#include "tests/fakes/fake_beat_timer.h"
#include "tests/fakes/fake_transport_controls.h"
#include "tests/fakes/manual_tick_clock.h"
#include "tests/fakes/recording_clicks.h"
#include "tests/fakes/recording_flight_view.h"

#include <cstdint>

namespace ravolin::test {

// The whole engine on fakes, loaded as the window's load step does.
struct EngineRig {
    explicit EngineRig(std::uint32_t startMs = 1000) : clock(startMs) {
        engine.loadDefaults();
        transport.loadValues();
    }

    // Fires the beat timer every 20 ms while it is armed, for the given time.
    void runFor(std::uint32_t ms) {
        for (std::uint32_t t = 0; t < ms; t += engine::kBeatTimerIntervalMs) {
            clock.advance(engine::kBeatTimerIntervalMs);
            if (timer.armed) {
                tick();
            }
        }
    }
    // One timer tick; notes the clock reading if it played a beat.
    void tick() {
        const auto before = state.beatCount;
        engine.onBeatTimerTick();
        if (state.beatCount != before) {
            playedAtMs.push_back(clock.nowMs());
        }
    }

    static bool isClick(const RecordingClicks::Scheduled& s) {
        const engine::ShortMessage m{s.packed};
        return m.kind() == engine::message_kind::kNoteOn && m.channel() == engine::kClickChannel;
    }

    // The notes of the clicks sent so far, one per note-on.
    std::vector<int> clickNotes() const {
        std::vector<int> notes;
        for (const auto& s : clicks.scheduled) {
            if (isClick(s)) {
                notes.push_back(static_cast<int>((s.packed >> 8) & 0x7F));
            }
        }
        return notes;
    }

    std::vector<std::int32_t> playedAtMs; // the ticks on which beats were played

    ManualTickClock clock;
    RecordingClicks clicks{[this] { return clock.nowMs(); }};
    RecordingFlightView view;
    FakeBeatTimer timer;
    FakeTransportControls controls;
    engine::MetronomeState state;
    engine::BeatEngine engine{state, clock, clicks, view, timer};
    engine::Transport transport{state, engine, controls};
};

} // namespace ravolin::test
