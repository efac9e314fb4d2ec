#pragma once

#include "sound/audio_output.h"

#include <memory>

namespace ravolin::sound {

// A playback stream on libpulse's asynchronous API (PulseAudio, or PipeWire's PulseAudio
// service), filled from a StreamCore on libpulse's own thread. While only clicks sound it keeps
// a deep buffer that the server asks to refill rarely, so that the server runs its sink at a
// long latency, and rewrites the frames not played yet when the clicks change; while the
// synthesizer sounds (the tuning tone), whose sound cannot be rendered again, the buffer is
// short. After a few silent seconds the stream is let run dry and corked, and the next wake
// plays it on. A server that goes away is reconnected to in the background.
class PulseOutput final : public AudioOutput {
public:
    // Empty when no server answers within about a second.
    static std::unique_ptr<AudioOutput> open(StreamCore& core, Synthesizer& synth,
                                             const OutputSettings& settings);
    PulseOutput() = default; // open() makes one that plays
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    struct Loop; // libpulse's objects stay in the .cpp

private:
    std::unique_ptr<Loop> loop_;
};

} // namespace ravolin::sound
