#include "sound/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ravolin::sound {
namespace {

constexpr int kChannels = 2;
constexpr std::size_t kBytesPerFrame = kChannels * sizeof(float);
constexpr auto kConnectLimit = std::chrono::milliseconds(1000);
constexpr pa_usec_t kReconnectUs = 250'000;

const char* const kApplicationName = "Ravolin";
const char* const kApplicationId = "io.github.ravolin.Ravolin";
// A metronome plays along with music being practised: the desktop treats it like a music
// player (its volume group, ducked by a phone call), not like a notification sound.
const char* const kMediaRole = "music";

uint32_t bytesFor(double ms, double rateHz) {
    return static_cast<uint32_t>(ms * rateHz / 1000.0) * static_cast<uint32_t>(kBytesPerFrame);
}

} // namespace

struct PulseOutput::Loop {
    PulseOutput& owner;
    Source& source;
    Settings settings;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_io_event* wakeEvent = nullptr;
    pa_time_event* retryEvent = nullptr;
    pa_time_event* idleEvent = nullptr;
    int wakeFd = -1;
    std::atomic<bool> streaming{false}; // a stream exists or is being made
    bool streamStarted = false;
    bool askTiming = false;
    double silentMs = 0;

    // Until open() has its answer.
    std::mutex openMutex;
    std::condition_variable openChanged;
    int openState = 0; // 0 waiting, 1 ready, -1 failed

    Loop(PulseOutput& o, Source& s, const Settings& st) : owner(o), source(s), settings(st) {}

    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(mainloop); }

    void setOpenState(int state) {
        {
            std::lock_guard lock(openMutex);
            if (openState != 0) {
                return;
            }
            openState = state;
        }
        openChanged.notify_all();
    }

    bool connect() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kApplicationId);
        context = pa_context_new_with_proplist(api(), kApplicationName, props);
        pa_proplist_free(props);
        if (!context) {
            return false;
        }
        pa_context_set_state_callback(context, &Loop::onContextState, this);
        // Starting a sound server is not a metronome's business: without one, FluidSynth's
        // ALSA or JACK driver plays.
        return pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    void dropContext() {
        dropStream();
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    void scheduleRetry() {
        if (retryEvent) {
            return;
        }
        timeval at{};
        pa_timeval_add(pa_gettimeofday(&at), kReconnectUs);
        retryEvent = api()->time_new(api(), &at, &Loop::onRetry, this);
    }

    static void onRetry(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Loop*>(data);
        a->time_free(e);
        self->retryEvent = nullptr;
        self->dropContext();
        if (!self->connect()) {
            self->dropContext();
            self->scheduleRetry();
        }
    }

    static void onContextState(pa_context* c, void* data) {
        auto* self = static_cast<Loop*>(data);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            self->setOpenState(1);
            if (self->streaming.load() || !self->source.silent()) {
                self->openStream();
            }
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->setOpenState(-1);
            // Lost after a good start: try again quietly until the server is back. The
            // objects go in the retry, not inside their own callback.
            self->streaming = false;
            self->scheduleRetry();
            break;
        default:
            break;
        }
    }

    void openStream() {
        if (stream || !context || pa_context_get_state(context) != PA_CONTEXT_READY) {
            return;
        }
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(settings.rateHz),
                                  kChannels};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, kMediaRole);
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Metronome");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kApplicationId);
        stream = pa_stream_new_with_proplist(context, "Metronome", &spec, nullptr, props);
        pa_proplist_free(props);
        if (!stream) {
            return;
        }
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = bytesFor(settings.bufferMs, settings.rateHz);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = bytesFor(settings.requestMs, settings.rateHz);
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_stream_set_write_callback(stream, &Loop::onWrite, this);
        pa_stream_set_state_callback(stream, &Loop::onStreamState, this);
        pa_stream_set_underflow_callback(
            stream, [](pa_stream*, void* d) { ++static_cast<Loop*>(d)->owner.underruns_; }, this);
        // ADJUST_LATENCY: tlength is the whole latency, the sink's included, so the buffer
        // asked for is the one that plays. The timing flags give pa_stream_get_time from the
        // server's own clock reports, interpolated between them.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                           PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
        streamStarted = false;
        silentMs = 0;
        streaming = true;
        ++owner.streamsOpened_;
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            dropStream();
        }
    }

    void dropStream() {
        if (idleEvent) {
            api()->time_free(idleEvent);
            idleEvent = nullptr;
        }
        if (stream) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        streaming = false;
    }

    static void onStreamState(pa_stream* s, void* data) {
        auto* self = static_cast<Loop*>(data);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->scheduleIdleClose(); // the next wake opens a new one
        }
    }

    void scheduleIdleClose() {
        if (idleEvent) {
            return;
        }
        timeval at{};
        pa_gettimeofday(&at);
        idleEvent = api()->time_new(api(), &at, &Loop::onIdleClose, this);
    }

    static void onIdleClose(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Loop*>(data);
        a->time_free(e);
        self->idleEvent = nullptr;
        self->dropStream();
        // A message may have come while the stream was closing.
        if (!self->source.silent()) {
            self->openStream();
        }
    }

    static void onWrite(pa_stream* s, size_t requested, void* data) {
        auto* self = static_cast<Loop*>(data);
        if (!self->streamStarted) {
            self->streamStarted = true;
            self->askTiming = true;
            self->source.streamStarted(self->settings.bufferMs);
        }
        if (self->report(s)) {
            self->askTiming = false;
        }
        while (requested >= kBytesPerFrame) {
            void* buffer = nullptr;
            size_t bytes = requested;
            if (pa_stream_begin_write(s, &buffer, &bytes) < 0 || !buffer) {
                return;
            }
            bytes -= bytes % kBytesPerFrame;
            if (bytes == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            self->source.fill(std::span(static_cast<float*>(buffer), bytes / sizeof(float)));
            pa_stream_write(s, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
            requested -= bytes;
            self->countSilence(bytes);
        }
        if (self->askTiming) {
            // Until the new stream has reported once: the automatic updates come every 100 ms,
            // and clicks wait for the first.
            if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
        }
    }

    bool report(pa_stream* s) {
        const pa_timing_info* info = pa_stream_get_timing_info(s);
        pa_usec_t usec = 0;
        // Before playback has begun the stream's time stands still: no report then.
        if (info && info->playing && pa_stream_get_time(s, &usec) == 0) {
            source.streamPlaying(static_cast<double>(usec) * settings.rateHz / 1e6);
            return true;
        }
        return false;
    }

    void countSilence(size_t bytes) {

        if (!source.silent()) {
            silentMs = 0;
            return;
        }
        silentMs += static_cast<double>(bytes / kBytesPerFrame) * 1000.0 / settings.rateHz;
        if (silentMs >= settings.idleCloseMs) {
            scheduleIdleClose();
        }
    }

    static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data) {
        auto* self = static_cast<Loop*>(data);
        eventfd_t value = 0;
        eventfd_read(fd, &value);
        if (!self->stream) {
            self->openStream();
        }
    }
};

std::unique_ptr<PulseOutput> PulseOutput::open(Source& source, const Settings& settings) {
    std::unique_ptr<PulseOutput> output(new PulseOutput);
    output->loop_ = std::make_unique<Loop>(*output, source, settings);
    Loop& loop = *output->loop_;
    loop.mainloop = pa_threaded_mainloop_new();
    loop.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!loop.mainloop || loop.wakeFd < 0) {
        return nullptr;
    }
    pa_threaded_mainloop_set_name(loop.mainloop, "ravolin-audio");
    pa_threaded_mainloop_lock(loop.mainloop);
    loop.wakeEvent =
        loop.api()->io_new(loop.api(), loop.wakeFd, PA_IO_EVENT_INPUT, &Loop::onWake, &loop);
    const bool connecting = loop.connect();
    pa_threaded_mainloop_unlock(loop.mainloop);
    if (!connecting || pa_threaded_mainloop_start(loop.mainloop) < 0) {
        return nullptr;
    }
    std::unique_lock lock(loop.openMutex);
    loop.openChanged.wait_for(lock, kConnectLimit, [&] { return loop.openState != 0; });
    if (loop.openState != 1) {
        lock.unlock();
        return nullptr;
    }
    return output;
}

PulseOutput::~PulseOutput() {
    if (!loop_) {
        return;
    }
    Loop& loop = *loop_;
    if (loop.mainloop) {
        pa_threaded_mainloop_lock(loop.mainloop);
        loop.dropContext();
        if (loop.retryEvent) {
            loop.api()->time_free(loop.retryEvent);
        }
        if (loop.wakeEvent) {
            loop.api()->io_free(loop.wakeEvent);
        }
        pa_threaded_mainloop_unlock(loop.mainloop);
        pa_threaded_mainloop_stop(loop.mainloop);
        pa_threaded_mainloop_free(loop.mainloop);
    }
    if (loop.wakeFd >= 0) {
        ::close(loop.wakeFd);
    }
}

void PulseOutput::wake() {
    if (loop_ && !loop_->streaming.load()) {
        eventfd_write(loop_->wakeFd, 1);
    }
}

} // namespace ravolin::sound
