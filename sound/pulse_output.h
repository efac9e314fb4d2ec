#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace ravolin::sound {

// A playback stream on libpulse's asynchronous API (PulseAudio, or PipeWire's PulseAudio
// service), pulling its sound from a Source on libpulse's own thread. The stream exists only
// while there is something to play: it is closed after a few silent seconds and opened again
// on the next wake(). A server that goes away is reconnected to in the background.
class PulseOutput {
public:
    // Called on the output's thread, one call at a time.
    class Source {
    public:
        virtual ~Source() = default;
        // A new stream: its frames are numbered from 0, and the first plays about bufferMs
        // from now.
        virtual void streamStarted(double bufferMs) = 0;
        // The stream ran dry and stood still; the frame filled next plays about bufferMs
        // from now.
        virtual void streamInterrupted(double bufferMs) = 0;
        // The stream's own clock says that `frame` is playing now.
        virtual void streamPlaying(double frame) = 0;
        virtual void fill(std::span<float> stereo) = 0;
        // Nothing sounds and nothing is queued.
        virtual bool silent() const = 0;
    };

    struct Settings {
        double rateHz = 48000;
        double bufferMs = 30;  // the stream's whole latency (target length)
        double requestMs = 10; // how much the server asks for at a time
        // PipeWire's PulseAudio service runs its graph at the request size: at 10 ms (480
        // frames) the null sink lost 256-frame pieces of the stream's sound now and then, with
        // no underrun reported and the read index moving on as if they had played.
        double pipeWireRequestMs = 20;
        double idleCloseMs = 3000;
    };

    // Empty when no server answers within about a second.
    static std::unique_ptr<PulseOutput> open(Source& source, const Settings& settings);
    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Something was queued: make sure a stream plays it. Any thread; never blocks.
    void wake();
    // For the benchmarks: underruns the server reported, streams opened.
    std::int64_t underruns() const { return underruns_.load(); }
    std::int64_t streamsOpened() const { return streamsOpened_.load(); }

    struct Loop; // libpulse's objects stay in the .cpp

private:
    PulseOutput() = default;
    std::unique_ptr<Loop> loop_;
    std::atomic<std::int64_t> underruns_{0};
    std::atomic<std::int64_t> streamsOpened_{0};
    friend struct Loop;
};

} // namespace ravolin::sound
