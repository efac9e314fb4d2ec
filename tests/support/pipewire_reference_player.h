#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ravolin::test {

// Plays short clicks at known frames through PipeWire's own API, as the program does there, and
// notes when each graph cycle's frames play by the stream's own timing: the cycle's start plus
// the delay to the sink and what the stream still holds, as the program reckons it. A reference
// for a recorder's time base on PipeWire.
class PipeWireReferencePlayer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRateHz = 48000;
    struct Options {
        std::string runtimeDir;   // the server's XDG_RUNTIME_DIR
        int quantumFrames = 1024; // as the program asks
        double firstClickMs = 1000;
        double clickEveryMs = 300;
        int clicks = 10;
    };

    explicit PipeWireReferencePlayer(Options options);
    ~PipeWireReferencePlayer();
    PipeWireReferencePlayer(const PipeWireReferencePlayer&) = delete;
    PipeWireReferencePlayer& operator=(const PipeWireReferencePlayer&) = delete;

    bool ok() const;
    bool waitUntilPlayed(std::chrono::milliseconds limit);

    struct Played {
        std::size_t frame; // in the stream
        Clock::time_point at;
    };
    std::vector<Played> played() const;

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace ravolin::test
