#include "sound/fluidsynth_port.h"

#include "sound/synthesizer_handles.h"

#include <cstdlib>
#include <set>
#include <system_error>

namespace ravolin::sound {
namespace {

std::set<std::string> availableAudioDrivers(fluid_settings_t* settings) {
    std::set<std::string> names;
    fluid_settings_foreach_option(settings, "audio.driver", &names,
                                  [](void* data, const char*, const char* option) {
                                      static_cast<std::set<std::string>*>(data)->insert(option);
                                  });
    return names;
}

} // namespace

std::vector<std::filesystem::path> defaultSoundFonts() {
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
}

struct FluidSynthPort::AudioDriver {
    std::unique_ptr<fluid_audio_driver_t, FluidDeleter> handle;
};

FluidSynthPort::FluidSynthPort(PortSettings settings) : settings_(std::move(settings)) {}

FluidSynthPort::~FluidSynthPort() {
    close();
}

bool FluidSynthPort::open() {
    close();
    std::unique_ptr<Synthesizer> synth;
    for (const auto& path : settings_.soundFonts) {
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            synth = Synthesizer::create(path, settings_.synth);
        }
        if (synth) {
            soundFontPath_ = path;
            break;
        }
    }
    if (!synth) {
        return false;
    }

    fluid_settings_t* settings = synth->handles().settings.get();
    fluid_settings_setint(settings, "audio.period-size", settings_.periodFrames);
    fluid_settings_setint(settings, "audio.periods", settings_.periods);
    fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(settings, "audio.jack.id", "Ravolin");
    // Without this a missing JACK server is started by the client library, which blocks
    // for seconds and leaves a server running.
    setenv("JACK_NO_START_SERVER", "1", 1);

    const auto available = availableAudioDrivers(settings);
    auto driver = std::make_unique<AudioDriver>();
    for (const auto& name : settings_.audioDrivers) {
        if (name == "file" || !available.contains(name)) {
            continue;
        }
        fluid_settings_setstr(settings, "audio.driver", name.c_str());
        driver->handle.reset(new_fluid_audio_driver(settings, synth->handles().synth.get()));
        if (driver->handle) {
            driverName_ = name;
            break;
        }
    }
    if (!driver->handle) {
        soundFontPath_.clear();
        return false;
    }
    synth_ = std::move(synth);
    driver_ = std::move(driver);
    return true;
}

void FluidSynthPort::send(engine::ShortMessage message) {
    if (synth_) {
        synth_->send(message);
    }
}

void FluidSynthPort::close() {
    driver_.reset();
    synth_.reset();
    driverName_.clear();
}

} // namespace ravolin::sound
