#pragma once

#include "engine/midi_out.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ravolin::test {

// Keeps every packed message sent while open, with the clock reading at the time of the send.
class RecordingMidiOut final : public engine::MidiOut {
public:
    struct Sent {
        std::uint32_t packed;
        std::int32_t atMs;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    explicit RecordingMidiOut(std::function<std::int32_t()> now = [] { return 0; })
        : now_(std::move(now)) {}

    bool open() override {
        ++opens;
        isOpen = opensSucceed;
        return opensSucceed;
    }
    void send(engine::ShortMessage message) override {
        if (isOpen) {
            sent.push_back({message.packed, now_()});
        } else {
            ++droppedSends;
        }
    }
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

    bool opensSucceed = true;
    bool isOpen = true; // a port handed over directly counts as open
    int opens = 0;
    int closes = 0;
    int droppedSends = 0;
    std::vector<Sent> sent;

private:
    std::function<std::int32_t()> now_;
};

} // namespace ravolin::test
