#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ravolin::test {

// A JACK client with one MIDI input that keeps every event with the frame it came on, as a
// synth playing events on their frame would hear them.
class JackMidiRecorder {
public:
    struct Event {
        std::uint32_t frame = 0; // JACK's frame counter
        std::uint64_t us = 0;    // that frame on JACK's clock (the monotonic clock)
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t size = 0;
        std::uint32_t packed() const {
            return bytes[0] | (size > 1 ? bytes[1] << 8 : 0) | (size > 2 ? bytes[2] << 16 : 0);
        }
    };

    // Null when no server answers.
    static std::unique_ptr<JackMidiRecorder> open(const std::string& clientName);
    ~JackMidiRecorder();
    JackMidiRecorder(const JackMidiRecorder&) = delete;
    JackMidiRecorder& operator=(const JackMidiRecorder&) = delete;

    // "client:in", the name to connect an output to.
    std::string portName() const;
    double rateHz() const;
    // What came so far, in order.
    std::vector<Event> events() const;
    void clear();
    // JACK's clock now, in µs.
    std::uint64_t nowUs() const;

private:
    struct State;
    explicit JackMidiRecorder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace ravolin::test
