#pragma once

// FluidSynth's handles with their deleters. Included only by the sound layer's sources.

#include "sound/synthesizer.h"

#include <fluidsynth.h>

#include <memory>

namespace ravolin::sound {

struct FluidDeleter {
    void operator()(fluid_settings_t* p) const { delete_fluid_settings(p); }
    void operator()(fluid_synth_t* p) const { delete_fluid_synth(p); }
    void operator()(fluid_audio_driver_t* p) const { delete_fluid_audio_driver(p); }
};

// Declared in this order so that the synth goes before the settings it was made from.
struct Synthesizer::Handles {
    std::unique_ptr<fluid_settings_t, FluidDeleter> settings;
    std::unique_ptr<fluid_synth_t, FluidDeleter> synth;
};

} // namespace ravolin::sound
