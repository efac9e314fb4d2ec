#pragma once

namespace ravolin::engine {

// The captions of both START/STOP buttons: the metronome's and the tuning tone's.
inline constexpr const char* kStartCaption = "START";
inline constexpr const char* kStopCaption = "STOP";

} // namespace ravolin::engine
