#pragma once

#include <cstdint>

namespace ravolin::engine {

// A key pressed on START/STOP, as the transport rules read it: a digit key 1..6 of the main
// row names a beat (0-based), Space resumes, a modifier alone (Shift, Ctrl, ...) is told
// apart, and every other key (keypad digits included) is simply "other".
struct StartKey {
    enum class Kind { Beat, Resume, Modifier, Other };
    Kind kind = Kind::Other;
    std::int16_t beat = 0; // 0..5, for Kind::Beat

    static constexpr StartKey onBeat(std::int16_t beat) { return {Kind::Beat, beat}; }
    static constexpr StartKey resume() { return {Kind::Resume, 0}; }
    static constexpr StartKey modifier() { return {Kind::Modifier, 0}; }
    static constexpr StartKey other() { return {Kind::Other, 0}; }
    friend constexpr bool operator==(StartKey, StartKey) = default;
};

enum class SoundSwitch { On, Off };

} // namespace ravolin::engine
