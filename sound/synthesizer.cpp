#include "sound/synthesizer.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

namespace ravolin::sound {
namespace {

namespace controller = engine::controller;
namespace kind = engine::message_kind;

// FluidSynth is loaded on the thread that makes the first synthesizer, not before main, so that
// it and the libraries it brings (SDL, libsndfile's codecs, libinstpatch and more) stay off the
// way to the window. Its log lines are silenced as it loads.
#define RAVOLIN_FLUID_FUNCTIONS(X)                                                                 \
    X(delete_fluid_audio_driver)                                                                   \
    X(delete_fluid_settings)                                                                       \
    X(delete_fluid_synth)                                                                          \
    X(fluid_set_log_function)                                                                      \
    X(fluid_settings_foreach_option)                                                               \
    X(fluid_settings_setint)                                                                       \
    X(fluid_settings_setnum)                                                                       \
    X(fluid_settings_setstr)                                                                       \
    X(fluid_sfloader_set_callbacks)                                                                \
    X(fluid_synth_add_sfloader)                                                                    \
    X(fluid_synth_all_sounds_off)                                                                  \
    X(fluid_synth_cc)                                                                              \
    X(fluid_synth_count_midi_channels)                                                             \
    X(fluid_synth_get_active_voice_count)                                                          \
    X(fluid_synth_get_cc)                                                                          \
    X(fluid_synth_get_voicelist)                                                                   \
    X(fluid_synth_noteoff)                                                                         \
    X(fluid_synth_noteon)                                                                          \
    X(fluid_synth_program_change)                                                                  \
    X(fluid_synth_sfload)                                                                          \
    X(fluid_synth_unset_program)                                                                   \
    X(fluid_synth_write_float)                                                                     \
    X(fluid_voice_gen_get)                                                                         \
    X(fluid_voice_get_channel)                                                                     \
    X(fluid_voice_get_key)                                                                         \
    X(fluid_voice_is_on)                                                                           \
    X(new_fluid_audio_driver2)                                                                     \
    X(new_fluid_defsfloader)                                                                       \
    X(new_fluid_settings)                                                                          \
    X(new_fluid_synth)

constexpr const char* kFluidLibrary = "libfluidsynth.so.3";

struct FluidApi {
#define RAVOLIN_FLUID_POINTER(name) decltype(&::name) name = nullptr;
    RAVOLIN_FLUID_FUNCTIONS(RAVOLIN_FLUID_POINTER)
#undef RAVOLIN_FLUID_POINTER
    bool loaded = false;
};

const FluidApi& fluid() {
    static const FluidApi api = [] {
        FluidApi a;
        void* library = dlopen(kFluidLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            return a;
        }
        bool all = true;
#define RAVOLIN_FLUID_LOOKUP(name)                                                                 \
    a.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                           \
    all = all && a.name != nullptr;
        RAVOLIN_FLUID_FUNCTIONS(RAVOLIN_FLUID_LOOKUP)
#undef RAVOLIN_FLUID_LOOKUP
        if (all) {
            for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
                a.fluid_set_log_function(level, nullptr, nullptr);
            }
        }
        a.loaded = all;
        return a;
    }();
    return api;
}

constexpr int kPercussionChannelIndex = 9; // General MIDI channel 10
// Room for every voice the synthesizer may play (FluidSynth's default polyphony), so that
// listing them needs no allocation on the thread that renders.
constexpr std::size_t kVoiceListSize = 256;

struct FluidDeleter {
    void operator()(fluid_settings_t* p) const { fluid().delete_fluid_settings(p); }
    void operator()(fluid_synth_t* p) const { fluid().delete_fluid_synth(p); }
    void operator()(fluid_audio_driver_t* p) const { fluid().delete_fluid_audio_driver(p); }
};

// A SoundFont held in memory, read by FluidSynth through its file callbacks: the loader is
// given "&memory:ADDRESS" as the file name, ADDRESS that of a MemoryFile::Source.
namespace memory_file {

constexpr const char* kPrefix = "&memory:";

struct Source {
    const std::uint8_t* data;
    std::size_t size;
};

struct Open {
    Source source;
    std::size_t at = 0;
};

std::string nameOf(const Source& source) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%" PRIxPTR, kPrefix,
                  reinterpret_cast<std::uintptr_t>(&source));
    return name;
}

void* open(const char* name) {
    std::uintptr_t address = 0;
    if (std::strncmp(name, kPrefix, std::strlen(kPrefix)) != 0 ||
        std::sscanf(name + std::strlen(kPrefix), "%" SCNxPTR, &address) != 1) {
        return nullptr;
    }
    const Source& source = *reinterpret_cast<const Source*>(address);
    if (source.size == 0) {
        return nullptr; // let go of
    }
    return std::make_unique<Open>(Open{source}).release();
}

int read(void* buffer, fluid_long_long_t count, void* handle) {
    auto* file = static_cast<Open*>(handle);
    if (count <= 0 || static_cast<std::size_t>(count) > file->source.size - file->at) {
        return count == 0 ? FLUID_OK : FLUID_FAILED;
    }
    std::memcpy(buffer, file->source.data + file->at, static_cast<std::size_t>(count));
    file->at += static_cast<std::size_t>(count);
    return FLUID_OK;
}

int seek(void* handle, fluid_long_long_t offset, int origin) {
    auto* file = static_cast<Open*>(handle);
    const auto size = static_cast<fluid_long_long_t>(file->source.size);
    const fluid_long_long_t base = origin == SEEK_CUR   ? static_cast<fluid_long_long_t>(file->at)
                                   : origin == SEEK_END ? size
                                                        : 0;
    if (base + offset < 0 || base + offset > size) {
        return FLUID_FAILED;
    }
    file->at = static_cast<std::size_t>(base + offset);
    return FLUID_OK;
}

fluid_long_long_t tell(void* handle) {
    return static_cast<fluid_long_long_t>(static_cast<Open*>(handle)->at);
}

int close(void* handle) {
    std::unique_ptr<Open>(static_cast<Open*>(handle)).reset();
    return FLUID_OK;
}

} // namespace memory_file

} // namespace

// Declared in this order so that the driver goes before the synth it renders from, and the
// synth before the settings it was made from.
struct Synthesizer::Handles {
    // The held presets' SoundFont, which FluidSynth reads a preset's samples from as it is
    // selected: it outlives the synth.
    std::vector<std::uint8_t> held;
    memory_file::Source heldSource{};
    std::unique_ptr<fluid_settings_t, FluidDeleter> settings;
    std::unique_ptr<fluid_synth_t, FluidDeleter> synth;
    Fill fill;
    std::unique_ptr<fluid_audio_driver_t, FluidDeleter> driver;
};

std::vector<std::filesystem::path> defaultSoundFonts() {
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
}

namespace {

// What FluidSynth's own check reads: a RIFF file of the SoundFont form (SF2, SF3), or DLS,
// which FluidSynth plays through libinstpatch. Read here, because that library's way of
// telling leaks what it allocates for a file that is neither.
bool hasSoundFontHeader(const std::filesystem::path& soundFont) {
    std::FILE* file = std::fopen(soundFont.c_str(), "rb");
    if (!file) {
        return false;
    }
    std::array<char, 12> header{};
    const bool whole = std::fread(header.data(), 1, header.size(), file) == header.size();
    std::fclose(file);
    const auto form = std::string_view(header.data() + 8, 4);
    return whole && std::string_view(header.data(), 4) == "RIFF" &&
           (form == "sfbk" || form == "DLS ");
}

} // namespace

std::string soundFontProblem(const std::filesystem::path& soundFont) {
    std::error_code error;
    const auto status = std::filesystem::status(soundFont, error);
    if (!std::filesystem::exists(status)) {
        return "is missing";
    }
    if (!std::filesystem::is_regular_file(status)) {
        return "is not a file";
    }
    // The header is what FluidSynth's own check reads; opening it tells an unreadable file
    // from one that is not a SoundFont.
    std::FILE* file = std::fopen(soundFont.c_str(), "rb");
    if (!file) {
        return "cannot be read";
    }
    std::fclose(file);
    if (!hasSoundFontHeader(soundFont)) {
        return "is not a SoundFont";
    }
    return {};
}

std::unique_ptr<Synthesizer>
Synthesizer::createWithFirst(const std::vector<std::filesystem::path>& soundFonts,
                             const SynthesizerSettings& settings, std::filesystem::path* loaded,
                             std::vector<std::pair<std::filesystem::path, std::string>>* problems) {
    for (const auto& path : soundFonts) {
        std::string problem = soundFontProblem(path);
        if (problem.empty()) {
            if (auto synth = create(path, settings)) {
                if (loaded) {
                    *loaded = path;
                }
                return synth;
            }
            problem = "could not be loaded";
        }
        if (problems) {
            problems->emplace_back(path, std::move(problem));
        }
    }
    return nullptr;
}

std::unique_ptr<Synthesizer> Synthesizer::create(const std::filesystem::path& soundFont,
                                                 const SynthesizerSettings& options) {
    auto synth = createEmpty(options);
    if (!synth || !synth->loadSoundFont(soundFont)) {
        return nullptr;
    }
    if (options.loadPrograms) {
        synth->loadPrograms();
    }
    return synth;
}

std::unique_ptr<Synthesizer> Synthesizer::createEmpty(const SynthesizerSettings& options) {
    if (!fluid().loaded) {
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    handles->settings.reset(fluid().new_fluid_settings());
    if (!handles->settings) {
        return nullptr;
    }
    fluid_settings_t* settings = handles->settings.get();
    fluid().fluid_settings_setnum(settings, "synth.sample-rate", options.sampleRateHz);
    fluid().fluid_settings_setint(settings, "synth.polyphony", options.polyphony);
    // A click and a reference tone need no room sound.
    fluid().fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid().fluid_settings_setint(settings, "synth.chorus.active", 0);
    // Loads only the samples that presets in use need: a fraction of the time and memory
    // of the whole General MIDI set, and each sample ends where the file says.
    fluid().fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);

    handles->synth.reset(fluid().new_fluid_synth(settings));
    if (!handles->synth) {
        return nullptr;
    }
    // The held presets' SoundFont is read from memory; any other name goes to FluidSynth's own
    // loader of files.
    fluid_sfloader_t* loader = fluid().new_fluid_defsfloader(settings);
    if (!loader) {
        return nullptr;
    }
    fluid().fluid_sfloader_set_callbacks(loader, memory_file::open, memory_file::read,
                                         memory_file::seek, memory_file::tell, memory_file::close);
    fluid().fluid_synth_add_sfloader(handles->synth.get(), loader); // the synth owns it now
    return std::make_unique<Synthesizer>(std::move(handles), options);
}

bool Synthesizer::loadSoundFont(const std::filesystem::path& soundFont) {
    const std::string path = soundFont.string();
    if (!hasSoundFontHeader(soundFont)) {
        return false;
    }
    fluid_synth_t* synth = handles_->synth.get();
    std::optional<std::vector<std::uint8_t>> held;
    if (!heldPresets_.empty()) {
        held = extractPresets(soundFont, heldPresets_);
    }
    // No program for every channel: each selected one loads its samples (the piano's on 15
    // channels, never played).
    if (held) {
        handles_->held = std::move(*held);
        handles_->heldSource = {handles_->held.data(), handles_->held.size()};
        return fluid().fluid_synth_sfload(synth, memory_file::nameOf(handles_->heldSource).c_str(),
                                          0) != FLUID_FAILED;
    }
    return fluid().fluid_synth_sfload(synth, path.c_str(), 0) != FLUID_FAILED;
}

Synthesizer::Synthesizer(std::unique_ptr<Handles> handles, const SynthesizerSettings& settings)
    : handles_(std::move(handles)), rateHz_(settings.sampleRateHz),
      residentPrograms_(settings.residentPrograms), heldPresets_(settings.heldPresets) {}

void Synthesizer::loadPrograms() {
    fluid_synth_t* synth = handles_->synth.get();
    fluid().fluid_synth_program_change(synth, kPercussionChannelIndex, 0);
    // Each resident program is held on a channel of its own, from the last one down: a
    // selected preset keeps its samples, whichever other channel selects it and leaves it.
    // No message plays on these channels; the percussion channel is never one of them.
    int channel = fluid().fluid_synth_count_midi_channels(synth) - 1;
    for (int program : residentPrograms_) {
        if (channel <= kPercussionChannelIndex) {
            break;
        }
        fluid().fluid_synth_program_change(synth, channel--, program);
    }
}

Synthesizer::~Synthesizer() = default;

void Synthesizer::send(engine::ShortMessage message) {
    fluid_synth_t* synth = handles_->synth.get();
    const int channel = message.channel() - 1;
    const int data1 = message.data1();
    const int data2 = message.data2();
    switch (message.kind()) {
    case kind::kNoteOff:
        fluid().fluid_synth_noteoff(synth, channel, data1);
        break;
    case kind::kNoteOn:
        fluid().fluid_synth_noteon(synth, channel, data1, data2);
        break;
    case kind::kControlChange:
        fluid().fluid_synth_cc(synth, channel, data1, data2);
        if (data1 == controller::kDataEntryLsb) {
            // FluidSynth takes the data entry LSB into a registered parameter only with the
            // next MSB, which would leave fine tuning one step behind when the LSB comes
            // last. Repeating the MSB applies the full 14-bit value now.
            int msb = 0;
            int rpnMsb = 0;
            int rpnLsb = 0;
            fluid().fluid_synth_get_cc(synth, channel, controller::kRpnMsb, &rpnMsb);
            fluid().fluid_synth_get_cc(synth, channel, controller::kRpnLsb, &rpnLsb);
            if (rpnMsb != controller::kRpnNull || rpnLsb != controller::kRpnNull) {
                fluid().fluid_synth_get_cc(synth, channel, controller::kDataEntryMsb, &msb);
                fluid().fluid_synth_cc(synth, channel, controller::kDataEntryMsb, msb);
            }
        }
        break;
    case kind::kProgramChange:
        fluid().fluid_synth_program_change(synth, channel, data1);
        break;
    default:
        break;
    }
}

void Synthesizer::render(std::span<float> left, std::span<float> right) {
    fluid().fluid_synth_write_float(handles_->synth.get(), static_cast<int>(left.size()),
                                    left.data(), 0, 1, right.data(), 0, 1);
}

void Synthesizer::renderInterleaved(std::span<float> stereo) {
    fluid().fluid_synth_write_float(handles_->synth.get(), static_cast<int>(stereo.size() / 2),
                                    stereo.data(), 0, 2, stereo.data(), 1, 2);
}

RenderedNote Synthesizer::renderNote(engine::ShortMessage noteOn, double maxSeconds) {
    constexpr std::size_t kBlockFrames = 64;
    constexpr float kSilence = 1e-6f; // -120 dBFS
    fluid_synth_t* synth = handles_->synth.get();
    RenderedNote note;
    send(noteOn);
    std::array<fluid_voice_t*, kVoiceListSize> voices{};
    fluid().fluid_synth_get_voicelist(synth, voices.data(), static_cast<int>(voices.size()), -1);
    for (fluid_voice_t* voice : voices) {
        if (!voice) {
            break;
        }
        if (fluid().fluid_voice_get_channel(voice) == noteOn.channel() - 1 &&
            fluid().fluid_voice_get_key(voice) == noteOn.data1()) {
            note.exclusiveClass =
                static_cast<int>(fluid().fluid_voice_gen_get(voice, GEN_EXCLUSIVECLASS));
            note.releaseSeconds =
                std::exp2(fluid().fluid_voice_gen_get(voice, GEN_VOLENVRELEASE) / 1200.0);
        }
    }
    send(engine::ShortMessage::noteOff(noteOn.channel(), noteOn.data1()));
    const auto maxFrames = static_cast<std::size_t>(maxSeconds * rateHz_);
    std::vector<float> block(2 * kBlockFrames);
    while (activeVoices() > 0 && note.stereo.size() < 2 * maxFrames) {
        renderInterleaved(block);
        note.stereo.insert(note.stereo.end(), block.begin(), block.end());
    }
    fluid().fluid_synth_all_sounds_off(synth, noteOn.channel() - 1);
    renderInterleaved(block); // the voices end in the next block
    const auto last = std::find_if(note.stereo.rbegin(), note.stereo.rend(),
                                   [&](float v) { return std::abs(v) >= kSilence; });
    const auto heard = static_cast<std::size_t>(note.stereo.rend() - last);
    note.stereo.resize(heard + heard % 2); // whole frames
    return note;
}

int Synthesizer::activeVoices() const {
    return fluid().fluid_synth_get_active_voice_count(handles_->synth.get());
}

int Synthesizer::heldVoices() const {
    std::array<fluid_voice_t*, kVoiceListSize> voices{};
    fluid().fluid_synth_get_voicelist(handles_->synth.get(), voices.data(),
                                      static_cast<int>(voices.size()), -1);
    int held = 0;
    for (const fluid_voice_t* voice : voices) {
        if (!voice) {
            break; // the list ends with a null
        }
        held += fluid().fluid_voice_is_on(voice) ? 1 : 0;
    }
    return held;
}

std::vector<std::string> Synthesizer::availableDrivers() const {
    std::set<std::string> names;
    fluid().fluid_settings_foreach_option(handles_->settings.get(), "audio.driver", &names,
                                          [](void* data, const char*, const char* option) {
                                              static_cast<std::set<std::string>*>(data)->insert(
                                                  option);
                                          });
    return {names.begin(), names.end()};
}

bool Synthesizer::startDriver(const std::string& name, int periodFrames, int periods, Fill fill) {
    handles_->driver.reset();
    fluid_settings_t* settings = handles_->settings.get();
    fluid().fluid_settings_setint(settings, "audio.period-size", periodFrames);
    fluid().fluid_settings_setint(settings, "audio.periods", periods);
    fluid().fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
    fluid().fluid_settings_setstr(settings, "audio.jack.id", "Ravolin");
    fluid().fluid_settings_setstr(settings, "audio.driver", name.c_str());
    handles_->fill = std::move(fill);
    // The driver calls back for each period, so the caller decides what lands where in it.
    handles_->driver.reset(fluid().new_fluid_audio_driver2(
        settings,
        [](void* data, int len, int, float**, int nout, float** out) -> int {
            auto* self = static_cast<Handles*>(data);
            const auto frames = static_cast<std::size_t>(len);
            if (nout >= 2) {
                self->fill(std::span(out[0], frames), std::span(out[1], frames));
            }
            return FLUID_OK;
        },
        handles_.get()));
    return handles_->driver != nullptr;
}

void Synthesizer::releaseChannel(int channel) {
    fluid().fluid_synth_unset_program(handles_->synth.get(), channel - 1);
}

void Synthesizer::letGoOfHeldSoundFont() {
    // FluidSynth reads the copy only while a preset loads, on the thread that selects it.
    handles_->heldSource = {};
    std::vector<std::uint8_t>().swap(handles_->held);
}

void Synthesizer::stopDriver() {
    handles_->driver.reset();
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
