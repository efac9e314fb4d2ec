#pragma once

#include "sound/stream_output.h"

#include <memory>

namespace ravolin::sound {

// A playback stream on PipeWire's own API. The graph calls it once a cycle, on PipeWire's data
// thread, for exactly the frames it plays next, and says when they play: there is no queue
// between the stream and the graph, so a click sent for now lands a cycle and the sink's delay
// later. (Through PipeWire's PulseAudio service, a cycle of the service's comes on top of that
// and goes unreported.) The stream is paused after a few silent seconds and played on by the
// next wake(); a server that goes away is reconnected to in the background.
class PipeWireOutput final : public StreamOutput {
public:
    struct Settings {
        double rateHz = 48000;
        // The graph cycle asked for. The graph runs at the shortest any stream asks; 1024
        // frames (21.3 ms) is PipeWire's own default.
        int quantumFrames = 1024;
        double idleMs = 3000;
    };

    // Empty when no PipeWire server answers within about a second, or it has no audio sink
    // (a PipeWire that serves only video, beside PulseAudio).
    static std::unique_ptr<PipeWireOutput> open(StreamSource& source, const Settings& settings);
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    void wake() override;

    struct Loop; // PipeWire's objects stay in the .cpp

private:
    PipeWireOutput() = default;
    std::unique_ptr<Loop> loop_;
    friend struct Loop;
};

} // namespace ravolin::sound
