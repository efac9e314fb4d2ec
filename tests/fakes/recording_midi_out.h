#pragma once

#include "engine/midi_out.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ravolin::test {

// Keeps every packed message sent, with the clock reading at the time of the send and, for a
// click sent with sendAt, the moment it belongs to.
class RecordingMidiOut final : public engine::MidiOut {
public:
    struct Sent {
        std::uint32_t packed;
        std::int32_t atMs;
        std::optional<engine::TickTime> due = std::nullopt;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    explicit RecordingMidiOut(std::function<std::int32_t()> now = [] { return 0; })
        : now_(std::move(now)) {}

    bool open() override {
        ++opens;
        isOpen = opensSucceed;
        return opensSucceed;
    }
    void send(engine::ShortMessage message) override { record(message, std::nullopt); }
    void sendAt(engine::ShortMessage message, engine::TickTime due) override {
        record(message, due);
    }
    void prepare() override { ++prepares; }
    void runStarted() override {
        runGoing = true;
        ++runsStarted;
    }
    void runEnded() override { runGoing = false; }
    void cancelQueued() override { ++cancels; }
    double lookAheadMs() const override { return lookAhead; }
    void close() override {
        ++closes;
        isOpen = false;
    }

    std::vector<std::uint32_t> packed() const {
        std::vector<std::uint32_t> values;
        for (const auto& s : sent) {
            values.push_back(s.packed);
        }
        return values;
    }

    // As the program's own output asks; 0 plays the part of an output without a clock.
    double lookAhead = 50;
    bool opensSucceed = true;
    bool isOpen = true; // a port handed to the engine directly counts as open
    int opens = 0;
    int closes = 0;
    int droppedSends = 0;
    int cancels = 0;
    int prepares = 0;
    int runsStarted = 0;
    bool runGoing = false;
    std::vector<Sent> sent;

private:
    void record(engine::ShortMessage message, std::optional<engine::TickTime> due) {
        if (isOpen) {
            sent.push_back({message.packed, now_(), due});
        } else {
            ++droppedSends;
        }
    }

    std::function<std::int32_t()> now_;
};

} // namespace ravolin::test
