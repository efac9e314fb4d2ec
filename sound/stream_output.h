#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace ravolin::sound {

// How a stream names itself in the desktop's sound settings.
inline constexpr const char* kApplicationName = "Ravolin";
inline constexpr const char* kApplicationId = "io.github.ravolin.Ravolin"; // also its icon
inline constexpr const char* kStreamName = "Metronome";

// What an audio output plays: it pulls the sound and says when it plays. Called on the
// output's own threads, one call at a time.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    // A new stream: its frames are numbered from 0, and the first plays about bufferMs from
    // now.
    virtual void streamStarted(double bufferMs) = 0;
    // The stream stood still or skipped (it ran dry, was paused, or the graph went on without
    // it); the frame filled next plays about bufferMs from now.
    virtual void streamInterrupted(double bufferMs) = 0;
    // The stream's own clock says that `frame` is playing now.
    virtual void streamPlaying(double frame) = 0;
    virtual void fill(std::span<float> stereo) = 0;
    // Nothing sounds and nothing is queued.
    virtual bool silent() const = 0;
    // A click may be sent for now at any moment, and nothing held needs the whole buffer's
    // margin: the queue is kept short, so that such a click finds its frame not yet written.
    virtual bool wantsShortQueue() const = 0;
};

// A stream on an audio server that pulls its sound from a StreamSource on threads of its own,
// plays only while there is something to play, and finds the server again when it returns.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    // Something was queued: make sure a stream plays it. Any thread; never blocks.
    virtual void wake() = 0;
    // For the benchmarks: underruns (cycles or refills the stream missed), streams opened.
    std::int64_t underruns() const { return underruns_.load(); }
    std::int64_t streamsOpened() const { return streamsOpened_.load(); }

protected:
    std::atomic<std::int64_t> underruns_{0};
    std::atomic<std::int64_t> streamsOpened_{0};
};

} // namespace ravolin::sound
