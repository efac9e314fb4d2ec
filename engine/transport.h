#pragma once

#include "engine/beat_engine.h"
#include "engine/metronome_state.h"
#include "engine/transport_controls.h"

#include <array>
#include <string_view>

namespace ravolin::engine {

inline constexpr std::array<std::string_view, 6> kBeatList{"1", "2", "3", "4", "5", "6"};
inline constexpr std::array<std::string_view, 38> kTempoList{
    "40",  "42",  "46",  "48",  "50",  "52",  "54",  "56",  "58",  "60",  "63",  "66",  "69",
    "72",  "76",  "80",  "84",  "88",  "92",  "96",  "100", "104", "108", "112", "116", "120",
    "126", "132", "138", "144", "152", "160", "168", "176", "184", "192", "200", "208"};

inline constexpr const char* kStartCaption = "START";
inline constexpr const char* kStopCaption = "STOP";

// Key codes as the START/STOP button reports them: the main keyboard row's digits and Space.
// Every other key, keypad digits included, has some other code.
inline constexpr int kKeySpace = 32;
inline constexpr int kKeyDigit1 = 49;
inline constexpr int kKeyDigit6 = 54;
inline constexpr int kCharEnter = 13;

inline constexpr int kSoundOnIndex = 0;
inline constexpr int kSoundOffIndex = 1;

// Turns the user's actions on the main window into run state.
class Transport {
public:
    Transport(MetronomeState& state, BeatEngine& engine, TransportControls& controls)
        : state_(state), engine_(engine), controls_(controls) {}

    void loadValues();
    void startStop();
    void keyStart(int keyCode);
    void tempoKeyPress(int charCode);
    void beatEdit();
    void beatKeyPress(int charCode);
    void soundSwitch(int index);

private:
    void stop();
    void showRunning();
    // Reads the Tempo text into tempo, clamped to minTempo..210, rewriting the text if clamped.
    void clampTempoText(double minTempo);
    void clampBeatText();
    std::int16_t barLengthFromText() const;

    MetronomeState& state_;
    BeatEngine& engine_;
    TransportControls& controls_;
};

} // namespace ravolin::engine
