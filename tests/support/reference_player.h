#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ravolin::test {

// Plays short clicks at known frames of a stream of its own through libpulse (PulseAudio, or
// PipeWire's PulseAudio service), asking the server all along when its frames play: a reference
// for a recorder's time base. Each click starts at full level on its first frame, so its onset
// is that frame to the sample.
class ReferencePlayer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRateHz = 48000;
    struct Options {
        std::string server; // libpulse's server string; empty: PULSE_SERVER or the default
        std::string sink;   // empty: the default sink
        // As the program's stream asks on PulseAudio, so the null sink runs as it does then.
        double bufferMs = 40;
        double requestMs = 10;
        double firstClickMs = 1000; // into the stream: after it settles
        double clickEveryMs = 300;
        int clicks = 10;
    };

    explicit ReferencePlayer(Options options);
    ~ReferencePlayer();
    ReferencePlayer(const ReferencePlayer&) = delete;
    ReferencePlayer& operator=(const ReferencePlayer&) = delete;

    bool ok() const;
    // Waits until every click has played, and the server has answered for a while after.
    bool waitUntilPlayed(std::chrono::milliseconds limit);

    struct Played {
        std::size_t frame; // in the stream
        Clock::time_point at;
        double spreadMs; // the latest of the server's answers around it less the earliest
    };
    // When the server says each click played: nearly the earliest of its answers around the
    // click (the 5th percentile).
    // An answer tells where the read index was and how long the sink still holds what it has
    // read, as of the answer; PipeWire's service moves its read index once per graph cycle, so
    // an answer is late by up to a cycle, and the earliest is the one just after the cycle.
    std::vector<Played> played() const;

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace ravolin::test
