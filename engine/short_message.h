#pragma once

#include <cstdint>

namespace ravolin::engine {

// Controllers of the registered parameter scheme: select a parameter, then enter its value.
namespace controller {
inline constexpr int kDataEntryMsb = 6;
inline constexpr int kDataEntryLsb = 38;
inline constexpr int kRpnLsb = 100;
inline constexpr int kRpnMsb = 101;
inline constexpr int kRpnNull = 127; // in both RPN controllers: no parameter selected
} // namespace controller

// The kinds of channel message, in the status byte's upper four bits.
namespace message_kind {
inline constexpr int kNoteOff = 0x80;
inline constexpr int kNoteOn = 0x90;
inline constexpr int kControlChange = 0xB0;
inline constexpr int kProgramChange = 0xC0;
} // namespace message_kind

// A MIDI channel message packed into 32 bits: status in bits 0-7, data 1 in bits 8-15,
// data 2 in bits 16-23. Channels are numbered 1..16; data bytes are 0..127.
struct ShortMessage {
    std::uint32_t packed = 0;

    static constexpr ShortMessage make(int status, int data1, int data2 = 0) {
        return {static_cast<std::uint32_t>((status & 0xFF) | ((data1 & 0x7F) << 8) |
                                           ((data2 & 0x7F) << 16))};
    }
    static constexpr ShortMessage noteOn(int channel, int key, int velocity) {
        return make(message_kind::kNoteOn | (channel - 1), key, velocity);
    }
    static constexpr ShortMessage noteOff(int channel, int key, int velocity = 0) {
        return make(message_kind::kNoteOff | (channel - 1), key, velocity);
    }
    static constexpr ShortMessage controlChange(int channel, int controller, int value) {
        return make(message_kind::kControlChange | (channel - 1), controller, value);
    }
    static constexpr ShortMessage programChange(int channel, int program) {
        return make(message_kind::kProgramChange | (channel - 1), program);
    }

    constexpr int status() const { return static_cast<int>(packed & 0xFF); }
    constexpr int data1() const { return static_cast<int>((packed >> 8) & 0xFF); }
    constexpr int data2() const { return static_cast<int>((packed >> 16) & 0xFF); }
    constexpr int channel() const { return (status() & 0x0F) + 1; }
    constexpr int kind() const { return status() & 0xF0; }

    friend constexpr bool operator==(ShortMessage, ShortMessage) = default;
};

} // namespace ravolin::engine
