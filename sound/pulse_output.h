#pragma once

#include "sound/stream_output.h"

#include <memory>

namespace ravolin::sound {

// A playback stream on libpulse's asynchronous API (PulseAudio, or PipeWire's PulseAudio
// service), pulling its sound from a StreamSource on libpulse's own thread. The stream plays only
// while there is something to play: after a few silent seconds it is let run dry and corked,
// and the next wake() plays it on. A server that goes away is reconnected to in the
// background.
class PulseOutput final : public StreamOutput {
public:
    struct Settings {
        double rateHz = 48000;
        double bufferMs = 30;  // the stream's whole latency (target length)
        double requestMs = 10; // how much the server asks for at a time
        // PipeWire's PulseAudio service runs the graph in cycles of a power of two frames, no
        // longer than the latency it takes from the stream, (target - 2 x request) / 2, and
        // buffers the rest of the target in a queue its main thread fills. A service held up
        // for longer than a cycle loses that cycle of the sound, and a queue that holds too
        // little runs dry when the cores are busy. 84 ms with 20 ms requests gives 22 ms
        // (1024-frame cycles, 21.3 ms) and 62 ms queued. Before, 40 ms with 20 ms requests
        // gave 512-frame cycles, and ten 15 ms stalls of the service broke a sustained tone 2
        // to 10 times; 64 ms with 10 ms requests queued 42 ms, and the tone with every core
        // busy broke in 5 runs of 40.
        double pipeWireBufferMs = 84;
        double pipeWireRequestMs = 20;
        double idleMs = 3000;
        // While the source wants a short queue, no more than this is queued: a click sent for
        // now must find the frame it is due on, the delay ahead, not yet written. On PipeWire
        // the stream also plays on once this much is queued.
        double quietQueueMs = 30;
    };

    // Empty when no server answers within about a second.
    static std::unique_ptr<PulseOutput> open(StreamSource& source, const Settings& settings);
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    void wake() override;

    struct Loop; // libpulse's objects stay in the .cpp

private:
    PulseOutput() = default;
    std::unique_ptr<Loop> loop_;
    friend struct Loop;
};

} // namespace ravolin::sound
