#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace ravolin::sound {

// A preset to keep from a SoundFont, by its bank and program; with keys, only the zones that
// play those keys (a percussion kit of which two keys sound).
struct HeldPreset {
    int bank = 0;
    int program = 0;
    std::vector<int> keys; // empty: every key
};

// A SoundFont 2 file made of the held presets of another and only what they play: their
// zones, instruments and samples, byte for byte, so that a synthesizer plays them as it plays
// the whole file while holding a fraction of it. Nothing when the file cannot be read, is not
// a SoundFont 2 file laid out as the format says, or holds none of the presets.
std::optional<std::vector<std::uint8_t>> extractPresets(const std::filesystem::path& soundFont,
                                                        std::span<const HeldPreset> presets);

} // namespace ravolin::sound
