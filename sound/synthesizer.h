#pragma once

#include "engine/short_message.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ravolin::sound {

struct SynthesizerSettings {
    double sampleRateHz = 48000;
    int polyphony = 64; // a click, its release tail and one sustained tone need few voices
    // Programs (bank 0) whose samples are loaded with the SoundFont and stay loaded. With
    // dynamic sample loading a program change otherwise reads its preset's samples from disk
    // on the thread that renders: 5 to 7 ms idle, 25 ms on a busy machine, a dropout.
    std::vector<int> residentPrograms = {};
};

// A FluidSynth synthesizer with a General MIDI SoundFont loaded: the sound engine behind the
// MIDI output, usable without any audio driver so that tests can render it offline. Its
// FluidSynth handles never leave this class.
class Synthesizer {
public:
    // Empty when the SoundFont cannot be loaded.
    static std::unique_ptr<Synthesizer> create(const std::filesystem::path& soundFont,
                                               const SynthesizerSettings& settings = {});
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // Plays one packed short message. Thread-safe against rendering; takes effect from the
    // next 64-frame block rendered.
    void send(engine::ShortMessage message);

    // Renders the next frames into the two channels, which must be of one size.
    void render(std::span<float> left, std::span<float> right);
    // Renders frames into interleaved stereo (left, right, left, ...).
    void renderInterleaved(std::span<float> stereo);
    std::vector<float> renderMono(std::size_t frames);

    // Voices still sounding, release tails included.
    int activeVoices() const;
    // Voices whose note is still held (a sustained tone), not released ones (a click's tail).
    // Call it on the thread that renders, or with no rendering going on.
    int heldVoices() const;
    // How long after this note-on its sound rises to a tenth of its peak: a sample may start
    // with a few ms of near silence (the side stick's is 3 ms, the triangle's under 1). Renders
    // the note offline and silences its channel again, so call it before any output plays.
    double attackMs(engine::ShortMessage noteOn);
    double sampleRateHz() const { return rateHz_; }

    // FluidSynth's own audio drivers, for when no PulseAudio-protocol server answers. The
    // driver calls `fill` on its thread for each period, with two channels of one size.
    using Fill = std::function<void(std::span<float> left, std::span<float> right)>;
    std::vector<std::string> availableDrivers() const;
    bool startDriver(const std::string& name, int periodFrames, int periods, Fill fill);

private:
    struct Handles;
    Synthesizer(std::unique_ptr<Handles> handles, double rateHz);
    std::unique_ptr<Handles> handles_;
    double rateHz_;
};

} // namespace ravolin::sound
