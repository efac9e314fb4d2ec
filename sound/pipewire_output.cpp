#include "sound/pipewire_output.h"

#include "sound/stream_core.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/dict.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <time.h>

namespace ravolin::sound {
namespace {

constexpr int kChannels = 2;
constexpr std::uint32_t kBytesPerFrame = kChannels * sizeof(float);
constexpr std::int64_t kConnectLimitNs = std::int64_t{kConnectLimitMs} * 1'000'000;
constexpr long kReconnectNs = long{kReconnectEveryMs} * 1'000'000;
// PipeWire's music role: the desktop gives the stream a music player's volume and ducking.
const char* const kMediaRole = "Music";

void initPipeWireOnce() {
    // Once for the process: PipeWire may be deinitialised only once, when nothing of it is
    // left, which for a library inside a program is never known; it stays until exit.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

struct PipeWireOutput::Loop {
    StreamCore& streamCore;
    OutputSettings settings;
    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_source* wakeEvent = nullptr;
    // Signalled from the stream's callbacks, handled on the loop thread (onIdle): the stream
    // has been silent long enough to pause, or it failed.
    spa_source* idleEvent = nullptr;
    spa_source* retryTimer = nullptr;
    bool coreLost = false; // the server went away; the retry drops what was left of it

    // While opening: is there a sink to play to.
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    int syncSeq = -1;
    bool synced = false;
    bool sinkSeen = false;

    // The data thread's.
    bool started = false;
    std::atomic<bool> resumed{false}; // played on after a pause: the next cycle starts anew
    std::int64_t lastCycleNs = 0;
    double lastCycleMs = 0;
    bool idleSignalled = false;

    Loop(StreamCore& c, const OutputSettings& st) : streamCore(c), settings(st) {}

    pw_loop* loop() { return pw_thread_loop_get_loop(thread); }

    static const pw_core_events* coreEvents() {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = &Loop::onCoreDone;
            e.error = &Loop::onCoreError;
            return e;
        }();
        return &events;
    }

    static const pw_registry_events* registryEvents() {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = &Loop::onGlobal;
            return e;
        }();
        return &events;
    }

    static const pw_stream_events* streamEvents() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &Loop::onStreamState;
            e.process = &Loop::onProcess;
            return e;
        }();
        return &events;
    }

    bool connect() {
        core = pw_context_connect(context, nullptr, 0);
        if (!core) {
            return false;
        }
        pw_core_add_listener(core, &coreListener, coreEvents(), this);
        return true;
    }

    void dropCore() {
        dropStream();
        dropRegistry();
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
    }

    void dropRegistry() {
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
    }

    // Every audio sink the server has, then a round trip: if none came by then, there is none.
    void lookForSinks() {
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry, &registryListener, registryEvents(), this);
        syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    }

    static void onGlobal(void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props) {
        auto* self = static_cast<Loop*>(data);
        if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) {
            return;
        }
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass && std::strcmp(mediaClass, "Audio/Sink") == 0) {
            self->sinkSeen = true;
        }
    }

    static void onCoreDone(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<Loop*>(data);
        if (id == PW_ID_CORE && seq == self->syncSeq) {
            self->synced = true;
            pw_thread_loop_signal(self->thread, false);
        }
    }

    // The server went away (or broke the connection): a new connection is tried in the
    // background. What is left of the old one goes first, on the retry, not inside the core's
    // own callback.
    static void onCoreError(void* data, std::uint32_t id, int, int res, const char*) {
        auto* self = static_cast<Loop*>(data);
        if (id != PW_ID_CORE || res != -EPIPE) {
            return;
        }
        self->coreLost = true;
        self->synced = true; // an open that waits gives up
        pw_thread_loop_signal(self->thread, false);
        self->scheduleReconnect(1);
    }

    void scheduleReconnect(long inNs = kReconnectNs) {
        timespec value{0, inNs};
        pw_loop_update_timer(loop(), retryTimer, &value, nullptr, false);
    }

    // Connects again after the server went away, and makes the stream again after it failed,
    // for what is to play.
    static void onRetry(void* data, std::uint64_t) {
        auto* self = static_cast<Loop*>(data);
        if (self->coreLost) {
            self->coreLost = false;
            self->dropCore();
        }
        if (!self->core && !self->connect()) {
            self->scheduleReconnect();
            return;
        }
        if (!self->streamCore.silent()) {
            self->openStream();
        }
    }

    void openStream() {
        if (stream || !core) {
            return;
        }
        const std::string latency = std::to_string(settings.pipeWireQuantumFrames) + "/" +
                                    std::to_string(static_cast<int>(settings.rateHz));
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
            kMediaRole, PW_KEY_MEDIA_NAME, kStreamName, PW_KEY_APP_NAME, kApplicationName,
            PW_KEY_APP_ID, kApplicationId, PW_KEY_APP_ICON_NAME, kApplicationId,
            PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
        stream = pw_stream_new(core, kStreamName, props);
        if (!stream) {
            return;
        }
        pw_stream_add_listener(stream, &streamListener, streamEvents(), this);
        std::array<std::uint8_t, 1024> buffer{};
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), buffer.size());
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = static_cast<std::uint32_t>(settings.rateHz);
        info.channels = kChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        started = false;
        lastCycleNs = 0;
        idleSignalled = false;
        resumed = false;
        streamCore.setStreaming(true);
        streamCore.countStreamOpened();
        const auto flags = static_cast<pw_stream_flags>(
            PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            dropStream();
        }
    }

    void dropStream() {
        if (stream) {
            spa_hook_remove(&streamListener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        streamCore.setStreaming(false);
    }

    static void onStreamState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Loop*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            // It goes on the loop, not inside its own callback; the retry makes a new one.
            pw_loop_signal_event(self->loop(), self->idleEvent);
        }
    }

    static void onProcess(void* data) { static_cast<Loop*>(data)->process(); }

    // On PipeWire's data thread, once a graph cycle.
    void process() {
        pw_buffer* b = pw_stream_dequeue_buffer(stream);
        if (!b) {
            return;
        }
        spa_data& d = b->buffer->datas[0];
        if (!d.data || !d.chunk) {
            pw_stream_queue_buffer(stream, b);
            return;
        }
        std::uint32_t frames = d.maxsize / kBytesPerFrame;
        if (b->requested > 0) {
            frames = std::min(frames, static_cast<std::uint32_t>(b->requested));
        }
        pw_time time{};
        pw_stream_get_time_n(stream, &time, sizeof time);
        report(time, frames);
        streamCore.fill(std::span(static_cast<float*>(d.data), std::size_t{frames} * kChannels));
        d.chunk->offset = 0;
        d.chunk->stride = static_cast<std::int32_t>(kBytesPerFrame);
        d.chunk->size = frames * kBytesPerFrame;
        pw_stream_queue_buffer(stream, b);
        if (streamCore.idleDue() && !idleSignalled) {
            idleSignalled = true;
            pw_loop_signal_event(loop(), idleEvent);
        }
    }

    // When the frames about to be filled play, from the graph's own timing: the cycle's start
    // on the monotonic clock plus the delay to the device and what the resampler holds. A
    // cycle that does not follow on from the last (the stream was paused, or the graph went
    // on without it) starts the timeline anew.
    void report(const pw_time& time, std::uint32_t frames) {
        const double cycleMs = frames * 1000.0 / settings.rateHz;
        if (time.rate.denom == 0 || time.now <= 0) {
            if (!started) {
                started = true;
                streamCore.streamStarted(cycleMs);
            }
            return;
        }
        const double tickMs = 1000.0 * time.rate.num / time.rate.denom;
        const double aheadMs = static_cast<double>(time.now - monotonicNs()) / 1e6 +
                               static_cast<double>(time.delay) * tickMs +
                               static_cast<double>(time.buffered) * 1000.0 / settings.rateHz;
        const bool playedOn = resumed.exchange(false);
        if (playedOn) {
            streamCore.playsOn();
            idleSignalled = false;
        }
        const double sinceLastMs = static_cast<double>(time.now - lastCycleNs) / 1e6;
        const bool skipped =
            !playedOn && lastCycleNs != 0 && std::abs(sinceLastMs - lastCycleMs) > lastCycleMs / 2;
        const bool freshStart = !started || playedOn || skipped;
        if (!started) {
            started = true;
            streamCore.streamStarted(aheadMs);
        } else if (freshStart) {
            if (skipped && sinceLastMs > 1.5 * lastCycleMs) {
                streamCore.countUnderrun(); // the graph went on without the stream
            }
            streamCore.streamInterrupted(aheadMs);
        }
        lastCycleNs = time.now;
        lastCycleMs = cycleMs;
        if (streamCore.reportWanted()) {
            const auto filled = static_cast<double>(streamCore.filledFrames());
            streamCore.streamPlaying(filled - aheadMs * settings.rateHz / 1000);
        }
        if (!streamCore.idleDue()) {
            idleSignalled = false;
        }
    }

    // On the loop thread: silent for a while, the stream is paused and wakes nothing; a
    // stream that failed goes.
    static void onIdle(void* data, std::uint64_t) {
        auto* self = static_cast<Loop*>(data);
        if (self->stream && pw_stream_get_state(self->stream, nullptr) == PW_STREAM_STATE_ERROR) {
            self->dropStream();
            self->scheduleReconnect();
            return;
        }
        if (!self->stream || !self->streamCore.streaming() || self->coreLost) {
            return;
        }
        // Said before looking: a message queued from now on finds the stream not streaming
        // and wakes it; one queued before is seen here.
        self->streamCore.setStreaming(false);
        if (!self->streamCore.silent()) {
            self->streamCore.setStreaming(true);
            return;
        }
        pw_stream_set_active(self->stream, false);
    }

    static void onWake(void* data, std::uint64_t) {
        auto* self = static_cast<Loop*>(data);
        if (!self->core || self->coreLost) {
            return; // the reconnection opens the stream
        }
        if (!self->stream) {
            self->openStream();
            return;
        }
        if (!self->streamCore.streaming()) {
            self->streamCore.setStreaming(true);
            self->resumed = true; // the data thread starts its count of silence anew
            pw_stream_set_active(self->stream, true);
        }
    }
};

std::unique_ptr<AudioOutput> PipeWireOutput::open(StreamCore& core, Synthesizer&,
                                                  const OutputSettings& settings) {
    initPipeWireOnce();
    auto output = std::make_unique<PipeWireOutput>();
    output->loop_ = std::make_unique<Loop>(core, settings);
    Loop& loop = *output->loop_;
    loop.thread = pw_thread_loop_new("ravolin-pipewire", nullptr);
    if (!loop.thread) {
        return nullptr;
    }
    // The client names itself as the stream does: the desktop's lists show either.
    loop.context = pw_context_new(loop.loop(),
                                  pw_properties_new(PW_KEY_APP_NAME, kApplicationName,
                                                    PW_KEY_APP_ID, kApplicationId,
                                                    PW_KEY_APP_ICON_NAME, kApplicationId, nullptr),
                                  0);
    if (!loop.context) {
        return nullptr;
    }
    loop.wakeEvent = pw_loop_add_event(loop.loop(), &Loop::onWake, &loop);
    loop.idleEvent = pw_loop_add_event(loop.loop(), &Loop::onIdle, &loop);
    loop.retryTimer = pw_loop_add_timer(loop.loop(), &Loop::onRetry, &loop);
    if (pw_thread_loop_start(loop.thread) < 0) {
        return nullptr;
    }
    pw_thread_loop_lock(loop.thread);
    bool ready = false;
    // Starting a sound server is not a metronome's business: without one, another output
    // plays.
    if (loop.connect()) {
        loop.lookForSinks();
        timespec limit{};
        pw_thread_loop_get_time(loop.thread, &limit, kConnectLimitNs);
        while (!loop.synced) {
            if (pw_thread_loop_timed_wait_full(loop.thread, &limit) != 0) {
                break;
            }
        }
        loop.dropRegistry();
        ready = loop.synced && loop.sinkSeen && loop.core && !loop.coreLost;
    }
    pw_thread_loop_unlock(loop.thread);
    if (!ready) {
        return nullptr;
    }
    core.setRewrites(false);
    core.setWaker([&loop] { pw_loop_signal_event(loop.loop(), loop.wakeEvent); });
    return output;
}

PipeWireOutput::~PipeWireOutput() {
    if (!loop_) {
        return;
    }
    Loop& loop = *loop_;
    loop.streamCore.setWaker({});
    if (loop.thread) {
        pw_thread_loop_lock(loop.thread);
        loop.dropCore();
        for (spa_source* s : {loop.wakeEvent, loop.idleEvent, loop.retryTimer}) {
            if (s) {
                pw_loop_destroy_source(loop.loop(), s);
            }
        }
        pw_thread_loop_unlock(loop.thread);
        pw_thread_loop_stop(loop.thread);
    }
    if (loop.context) {
        pw_context_destroy(loop.context);
    }
    if (loop.thread) {
        pw_thread_loop_destroy(loop.thread);
    }
}

} // namespace ravolin::sound
