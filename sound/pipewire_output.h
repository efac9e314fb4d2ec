#pragma once

#include "sound/audio_output.h"

#include <memory>

namespace ravolin::sound {

// A playback stream on PipeWire's own API. The graph calls it once a cycle, on PipeWire's data
// thread, for exactly the frames it plays next, and says when they play: there is no queue
// between the stream and the graph, so a click sent for now lands a cycle and the sink's delay
// later, and nothing filled is ever rewritten. (Through PipeWire's PulseAudio service, a cycle
// of the service's comes on top of that and goes unreported.) The stream is paused after a few
// silent seconds and played on by the next wake; a server that goes away is reconnected to in
// the background.
class PipeWireOutput final : public AudioOutput {
public:
    // Empty when no PipeWire server answers within about a second, or it has no audio sink
    // (a PipeWire that serves only video, beside PulseAudio).
    static std::unique_ptr<AudioOutput> open(StreamCore& core, Synthesizer& synth,
                                             const OutputSettings& settings);
    PipeWireOutput() = default; // open() makes one that plays
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    struct Loop; // PipeWire's objects stay in the .cpp

private:
    std::unique_ptr<Loop> loop_;
};

} // namespace ravolin::sound
