#pragma once

#include "engine/short_message.h"
#include "sound/sound_font_extract.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ravolin::sound {

// Debian's default General MIDI SoundFont (an alternative that the installed SoundFont
// packages point), then the package this program depends on.
std::vector<std::filesystem::path> defaultSoundFonts();

struct SynthesizerSettings {
    double sampleRateHz = 48000;
    int polyphony = 64; // a click, its release tail and one sustained tone need few voices
    // Programs (bank 0) whose samples are loaded with the SoundFont and stay loaded. With
    // dynamic sample loading a program change otherwise reads its preset's samples from disk
    // on the thread that renders: 5 to 7 ms idle, 25 ms on a busy machine, a dropout.
    std::vector<int> residentPrograms = {};
    // Select the percussion kit and the resident programs as the SoundFont loads; false: the
    // caller does, with loadPrograms(), once it needs them.
    bool loadPrograms = true;
    // Only these presets are taken from the SoundFont, with their samples, all read as it
    // loads; the rest of it is never parsed nor held. Empty, or where they cannot be taken
    // out of the file: the whole SoundFont, each preset's samples read as it is selected.
    std::vector<HeldPreset> heldPresets = {};
};

// What keeps a file from being loaded as a SoundFont, told before any of it is parsed: "is
// missing", "cannot be read", "is not a SoundFont" (its header says so); empty when it may be
// loaded.
std::string soundFontProblem(const std::filesystem::path& soundFont);

// A note played alone, as the synthesizer renders it from its note-on on, with its note-off
// at once (as the metronome's clicks have it), until it has died away.
struct RenderedNote {
    std::vector<float> stereo; // interleaved; ends where the sound falls below -120 dBFS
    // The SoundFont's exclusive class of its voices (0: none): a new note of the class cuts
    // the ringing ones short.
    int exclusiveClass = 0;
    double releaseSeconds = 0; // of its volume envelope
};

// A FluidSynth synthesizer with a General MIDI SoundFont loaded: the sound engine behind the
// MIDI output, usable without any audio driver so that tests can render it offline. Its
// FluidSynth handles never leave this class.
class Synthesizer {
public:
    // Empty when the SoundFont cannot be loaded.
    static std::unique_ptr<Synthesizer> create(const std::filesystem::path& soundFont,
                                               const SynthesizerSettings& settings = {});
    // With the first of the SoundFonts that loads, which it names; empty when none does.
    // `problems`, if given, gets one entry for each SoundFont passed over: its path and what
    // was wrong with it.
    static std::unique_ptr<Synthesizer>
    createWithFirst(const std::vector<std::filesystem::path>& soundFonts,
                    const SynthesizerSettings& settings, std::filesystem::path* loaded = nullptr,
                    std::vector<std::pair<std::filesystem::path, std::string>>* problems = nullptr);
    // Without a SoundFont: it plays nothing until one loads.
    static std::unique_ptr<Synthesizer> createEmpty(const SynthesizerSettings& settings = {});
    // Loads a SoundFont (of it the held presets, where the settings name them); false when it
    // cannot be loaded. Call it once, before any output plays.
    bool loadSoundFont(const std::filesystem::path& soundFont);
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
    // Renders the note offline and silences its channel again, so call it before any output
    // plays. The first note rendered gets voices never used before, the cleanest start.
    RenderedNote renderNote(engine::ShortMessage noteOn, double maxSeconds = 10);
    // The percussion kit on its channel, and the resident programs on theirs: their samples
    // are read from the SoundFont now.
    void loadPrograms();
    // The channel (1..16) plays nothing more, and its program's samples go unless another
    // channel holds it.
    void releaseChannel(int channel);
    // Lets go of the held presets' copy of the SoundFont, which only a preset selected from
    // now on would be read from: such a preset then plays nothing. The selected ones play on.
    void letGoOfHeldSoundFont();
    double sampleRateHz() const { return rateHz_; }

    // FluidSynth's own audio drivers, for when no PulseAudio-protocol server answers. The
    // driver calls `fill` on its thread for each period, with two channels of one size.
    using Fill = std::function<void(std::span<float> left, std::span<float> right)>;
    std::vector<std::string> availableDrivers() const;
    bool startDriver(const std::string& name, int periodFrames, int periods, Fill fill);
    // Waits for the driver's thread to end.
    void stopDriver();

    struct Handles; // FluidSynth's objects, made by create()
    Synthesizer(std::unique_ptr<Handles> handles, const SynthesizerSettings& settings);

private:
    std::unique_ptr<Handles> handles_;
    double rateHz_;
    std::vector<int> residentPrograms_;
    std::vector<HeldPreset> heldPresets_;
};

} // namespace ravolin::sound
