#pragma once

#include "engine/beat_engine.h"
#include "engine/captions.h"
#include "engine/metronome_state.h"
#include "engine/start_key.h"
#include "engine/transport_controls.h"

#include <array>
#include <string_view>

namespace ravolin::engine {

inline constexpr std::array<std::string_view, 6> kBeatList{"1", "2", "3", "4", "5", "6"};
inline constexpr std::array<std::string_view, 38> kTempoList{
    "40",  "42",  "46",  "48",  "50",  "52",  "54",  "56",  "58",  "60",  "63",  "66",  "69",
    "72",  "76",  "80",  "84",  "88",  "92",  "96",  "100", "104", "108", "112", "116", "120",
    "126", "132", "138", "144", "152", "160", "168", "176", "184", "192", "200", "208"};

// Turns the user's actions on the main window into run state.
class Transport {
public:
    Transport(MetronomeState& state, BeatEngine& engine, TransportControls& controls)
        : state_(state), engine_(engine), controls_(controls) {}

    void loadValues();
    void startStop();
    void keyStart(StartKey key);
    // Enter in the Tempo box.
    void tempoEnter();
    // The Beat text changed by typing (a pick from the list does not count).
    void beatEdit();
    // Enter in the Beat box.
    void beatEnter();
    void soundSwitch(SoundSwitch position);

private:
    void stop();
    void showRunning();
    // Reads the Tempo text into tempo, clamped to minTempo..210, rewriting the text if clamped.
    void clampTempoText(double minTempo);
    void clampBeatText();
    void rewriteBeatText(std::int16_t beats);
    std::int16_t barLengthFromText() const;

    MetronomeState& state_;
    BeatEngine& engine_;
    TransportControls& controls_;
};

} // namespace ravolin::engine
