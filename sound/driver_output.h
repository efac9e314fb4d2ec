#pragma once

#include "sound/audio_output.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ravolin::sound {

// FluidSynth's own audio drivers, for where no PipeWire or PulseAudio-protocol server
// answers: ALSA, or a JACK server that is already running. The driver asks for each period on
// its thread; the frames it asks for play about its whole buffer later, by estimate, since it
// does not say. It never stops asking, and nothing it was given is rewritten.
class DriverOutput final : public AudioOutput {
public:
    static std::unique_ptr<AudioOutput> openAlsa(StreamCore& core, Synthesizer& synth,
                                                 const OutputSettings& settings);
    static std::unique_ptr<AudioOutput> openJack(StreamCore& core, Synthesizer& synth,
                                                 const OutputSettings& settings);
    DriverOutput(StreamCore& core, Synthesizer& synth, const OutputSettings& settings);
    ~DriverOutput() override;
    DriverOutput(const DriverOutput&) = delete;
    DriverOutput& operator=(const DriverOutput&) = delete;

private:
    static std::unique_ptr<AudioOutput> open(const std::string& driver, StreamCore& core,
                                             Synthesizer& synth, const OutputSettings& settings);
    // On the driver's thread, once a period.
    void fillPeriod(std::span<float> left, std::span<float> right);

    StreamCore& core_;
    Synthesizer& synth_;
    double latencyFrames_;
    bool started_ = false;
    std::vector<float> scratch_;
};

} // namespace ravolin::sound
