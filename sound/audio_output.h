#pragma once

#include <memory>
#include <string_view>

namespace ravolin::sound {

class StreamCore;
class Synthesizer;

// How an output plays, whichever it is.
struct OutputSettings {
    double rateHz = 48000;
    // Due time to sound: the same for every click of every run.
    double delayMs = 50;
    // The graph cycle PipeWire's output asks for.
    int pipeWireQuantumFrames = 1024;
    // PulseAudio, while only clicks sound: a deep buffer, refilled when this much is missing,
    // so that the server runs its sink at a long latency (the whole buffer less two requests).
    // The clicks' frames not played yet are rewritten when they change, from the margin ahead
    // of the frame playing: a rewrite must reach the sink before that frame plays.
    double pulseBufferMs = 150;
    double pulseRequestMs = 25;
    double pulseRewriteMarginMs = 20;
    // While the synthesizer sounds (the tuning tone), whose sound cannot be rendered again: a
    // short buffer, so that a pitch step or STOP is heard soon.
    double pulseToneBufferMs = 60;
    double pulseToneRequestMs = 15;
    // PipeWire's PulseAudio service runs the graph in cycles of a power of two frames, no
    // longer than the latency it takes from the stream, (whole buffer - 2 x request) / 2, and
    // buffers the rest in a queue its main thread fills. A service held up for longer than a
    // cycle loses that cycle of the sound, and a queue that holds too little runs dry when the
    // cores are busy: 84 ms with 20 ms requests gives 1024-frame cycles (21.3 ms) and 62 ms
    // queued.
    double pipeWireServiceBufferMs = 84;
    double pipeWireServiceRequestMs = 20;
    // FluidSynth's drivers: frames per period and periods.
    int periodFrames = 256;
    int periods = 4;
};

// One of the program's ways to play its stream, driven by a StreamCore on threads of its own:
// PipeWire's API, the PulseAudio protocol, or FluidSynth's drivers. It plays until it goes.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
};

// The outputs, by the names PortSettings lists them in.
struct OutputKind {
    std::string_view name;
    // Empty when it cannot play here (no server answers, no such driver).
    std::unique_ptr<AudioOutput> (*open)(StreamCore& core, Synthesizer& synth,
                                         const OutputSettings& settings);
};

} // namespace ravolin::sound
