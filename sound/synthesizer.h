#pragma once

#include "engine/short_message.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace ravolin::sound {

struct SynthesizerSettings {
    double sampleRateHz = 48000;
    int polyphony = 64; // a click, its release tail and one sustained tone need few voices
};

// A FluidSynth synthesizer with a General MIDI SoundFont loaded: the sound engine behind the
// MIDI output, usable without any audio driver so that tests can render it offline.
class Synthesizer {
public:
    // Empty when the SoundFont cannot be loaded.
    static std::unique_ptr<Synthesizer> create(const std::filesystem::path& soundFont,
                                               const SynthesizerSettings& settings = {});
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // Plays one packed short message. Thread-safe against rendering.
    void send(engine::ShortMessage message);

    // Renders the next frames into the two channels, which must be of one size.
    void render(std::span<float> left, std::span<float> right);
    std::vector<float> renderMono(std::size_t frames);

    struct Handles; // FluidSynth's own types stay in the .cpp
    Handles& handles() { return *handles_; }

private:
    explicit Synthesizer(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

// Keeps FluidSynth's, ALSA's and JACK's own log lines off the user's terminal.
void silenceAudioLibraryLogs();

} // namespace ravolin::sound
