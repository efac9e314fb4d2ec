#include "sound/synthesizer.h"

#include "sound/synthesizer_handles.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <mutex>

namespace ravolin::sound {
namespace {

namespace controller = engine::controller;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

} // namespace

void silenceAudioLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
            fluid_set_log_function(level, nullptr, nullptr);
        }
        snd_lib_error_set_handler(quietAlsa);
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
    });
}

std::unique_ptr<Synthesizer> Synthesizer::create(const std::filesystem::path& soundFont,
                                                 const SynthesizerSettings& options) {
    silenceAudioLibraryLogs();
    auto handles = std::make_unique<Handles>();
    handles->settings.reset(new_fluid_settings());
    if (!handles->settings) {
        return nullptr;
    }
    fluid_settings_t* settings = handles->settings.get();
    fluid_settings_setnum(settings, "synth.sample-rate", options.sampleRateHz);
    fluid_settings_setint(settings, "synth.polyphony", options.polyphony);
    // A click and a reference tone need no room sound.
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    // Loads only the samples that presets in use need: a fraction of the time and memory
    // of the whole General MIDI set.
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);

    handles->synth.reset(new_fluid_synth(settings));
    if (!handles->synth) {
        return nullptr;
    }
    const std::string path = soundFont.string();
    if (fluid_is_soundfont(path.c_str()) == 0 ||
        fluid_synth_sfload(handles->synth.get(), path.c_str(), 1) == FLUID_FAILED) {
        return nullptr;
    }
    return std::unique_ptr<Synthesizer>(new Synthesizer(std::move(handles)));
}

Synthesizer::Synthesizer(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

Synthesizer::~Synthesizer() = default;

void Synthesizer::send(engine::ShortMessage message) {
    fluid_synth_t* synth = handles_->synth.get();
    const int channel = message.channel() - 1;
    const int data1 = message.data1();
    const int data2 = message.data2();
    switch (message.kind()) {
    case 0x80:
        fluid_synth_noteoff(synth, channel, data1);
        break;
    case 0x90:
        fluid_synth_noteon(synth, channel, data1, data2);
        break;
    case 0xB0:
        fluid_synth_cc(synth, channel, data1, data2);
        if (data1 == controller::kDataEntryLsb) {
            // FluidSynth takes the data entry LSB into a registered parameter only with the
            // next MSB, which would leave fine tuning one step behind when the LSB comes
            // last. Repeating the MSB applies the full 14-bit value now.
            int msb = 0;
            int rpnMsb = 0;
            int rpnLsb = 0;
            fluid_synth_get_cc(synth, channel, controller::kRpnMsb, &rpnMsb);
            fluid_synth_get_cc(synth, channel, controller::kRpnLsb, &rpnLsb);
            if (rpnMsb != controller::kRpnNull || rpnLsb != controller::kRpnNull) {
                fluid_synth_get_cc(synth, channel, controller::kDataEntryMsb, &msb);
                fluid_synth_cc(synth, channel, controller::kDataEntryMsb, msb);
            }
        }
        break;
    case 0xC0:
        fluid_synth_program_change(synth, channel, data1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(synth, channel, data1 | (data2 << 7));
        break;
    default:
        break;
    }
}

void Synthesizer::render(std::span<float> left, std::span<float> right) {
    fluid_synth_write_float(handles_->synth.get(), static_cast<int>(left.size()), left.data(), 0, 1,
                            right.data(), 0, 1);
}

std::vector<float> Synthesizer::renderMono(std::size_t frames) {
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    render(left, right);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = 0.5f * (left[i] + right[i]);
    }
    return left;
}

} // namespace ravolin::sound
