/*
 * Plays the stream core's audio through a driver that the synthesizer runs. Opening checks that
 * the driver is on offer, builds the output, then starts the driver with a callback into it. From
 * then on the driver pulls: each period is filled from the core as interleaved stereo and split
 * into two channels.
 */
#include "sound/driver_output.h"

#include "sound/stream_core.h"
#include "sound/synthesizer.h"

#include <algorithm>

namespace ravolin::sound {

// The whole buffer in frames: 4 periods of 256 make 1024, about 21.3 ms at 48000 Hz.
DriverOutput::DriverOutput(StreamCore& core, Synthesizer& synth, const OutputSettings& settings)
    : core_(core), synth_(synth),
      latencyFrames_(static_cast<double>(settings.periodFrames) * settings.periods) {}

DriverOutput::~DriverOutput() {
    synth_.stopDriver();
}

std::unique_ptr<AudioOutput> DriverOutput::openAlsa(StreamCore& core, Synthesizer& synth,
                                                    const OutputSettings& settings) {
    return open("alsa", core, synth, settings);
}

std::unique_ptr<AudioOutput> DriverOutput::openJack(StreamCore& core, Synthesizer& synth,
                                                    const OutputSettings& settings) {
    return open("jack", core, synth, settings);
}

std::unique_ptr<AudioOutput> DriverOutput::open(const std::string& driver, StreamCore& core,
                                                Synthesizer& synth,
                                                const OutputSettings& settings) {
    const auto available = synth.availableDrivers();
    if (std::find(available.begin(), available.end(), driver) == available.end()) {
        return nullptr;
    }
    auto output = std::make_unique<DriverOutput>(core, synth, settings);
    // The callback keeps this raw pointer; handing the unique_ptr to the caller does not move the
    // object, and its destructor stops the driver.
    DriverOutput* self = output.get();
    if (!synth.startDriver(driver, settings.periodFrames, settings.periods,
                           [self](std::span<float> left, std::span<float> right) {
                               self->fillPeriod(left, right);
                           })) {
        return nullptr;
    }
    core.setStreaming(true);
    core.countStreamOpened();
    return output;
}

void DriverOutput::fillPeriod(std::span<float> left, std::span<float> right) {
    if (!started_) {
        started_ = true;
        core_.streamStarted(latencyFrames_ * 1000.0 / core_.rateHz());
    } else if (core_.reportWanted()) {
        // Read before this period is filled: with 4096 frames filled and 1024 of latency, frame
        // 3072 is reported, and early reports can be negative.
        core_.streamPlaying(static_cast<double>(core_.filledFrames()) - latencyFrames_);
    }
    // Two floats a frame; right must be as long as left, whose size alone sets the count.
    scratch_.resize(2 * left.size());
    core_.fill(scratch_);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = scratch_[2 * i];
        right[i] = scratch_[2 * i + 1];
    }
}

} // namespace ravolin::sound
